// The one condition wait of the tests: polls a predicate until it holds or the time is up.
// Qt tests that must keep the event loop running use QTest::qWaitFor or QTRY_* instead.
#pragma once

#include <functional>

namespace vorlane::test {

// Polls pred every stepMs until it holds (true) or timeoutMs passed (false); pred is asked
// once more when the time is up.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000, int stepMs = 20);

}  // namespace vorlane::test
