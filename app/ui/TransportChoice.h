// The account forms' transport choice: the core's words for the transports, in its order.
#pragma once

#include <string>

class QComboBox;

// Lists the transport words in `combo`.
void fillTransportChoice(QComboBox* combo);
// Shows `word`; a word the list does not hold exactly (other letter case, empty) shows as the
// first one, UDP.
void showTransport(QComboBox* combo, const std::string& word);
