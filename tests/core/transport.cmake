# The account's transport: URIs the core builds, and TCP/TLS accounts against kamailio and
# baresip (TLS servers verified per connection).
vorlane_core_test(core_transport_unit_test
  SOURCES ${CORE_TEST_DIR}/UriTransportTest.cpp)
if(TARGET vorlane_testsupport)
  vorlane_core_test(core_transport_peer_test
    SOURCES ${CORE_TEST_DIR}/PeerTest.cpp ${CORE_TEST_DIR}/TransportTest.cpp
    LIBS vorlane_testsupport
    LABELS peers
    TIMEOUT 180)
endif()
