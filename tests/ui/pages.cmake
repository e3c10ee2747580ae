# Tests of the history, accounts and settings pages and of the account form dialog.
set(PAGES_TEST_ENV "QT_QPA_PLATFORM=offscreen" "LC_ALL=C.UTF-8")

add_executable(test_pages_accountform ${CMAKE_CURRENT_LIST_DIR}/test_pages_accountform.cpp)
target_link_libraries(test_pages_accountform PRIVATE vorlane_ui vorlane_fakesip Qt6::Test)
add_test(NAME pages_accountform COMMAND test_pages_accountform)
set_tests_properties(pages_accountform PROPERTIES ENVIRONMENT "${PAGES_TEST_ENV}" TIMEOUT 60)

add_executable(test_pages_history ${CMAKE_CURRENT_LIST_DIR}/test_pages_history.cpp)
target_link_libraries(test_pages_history PRIVATE vorlane_ui vorlane_fakesip Qt6::Test)
add_test(NAME pages_history COMMAND test_pages_history)
set_tests_properties(pages_history PROPERTIES ENVIRONMENT "${PAGES_TEST_ENV}" TIMEOUT 60)

add_executable(test_pages_settings ${CMAKE_CURRENT_LIST_DIR}/test_pages_settings.cpp)
target_link_libraries(test_pages_settings PRIVATE vorlane_ui vorlane_fakesip vorlane_testsupport Qt6::Test)
add_test(NAME pages_settings COMMAND test_pages_settings)
set_tests_properties(pages_settings PROPERTIES ENVIRONMENT "${PAGES_TEST_ENV}" TIMEOUT 120
  SKIP_REGULAR_EXPRESSION "pulseaudio is not installed: skipped")

add_executable(test_pages_accounts ${CMAKE_CURRENT_LIST_DIR}/test_pages_accounts.cpp)
target_link_libraries(test_pages_accounts PRIVATE vorlane_ui vorlane_fakesip vorlane_testsupport Qt6::Test)
add_test(NAME pages_accounts COMMAND test_pages_accounts)
set_tests_properties(pages_accounts PROPERTIES ENVIRONMENT "${PAGES_TEST_ENV}" TIMEOUT 120)
