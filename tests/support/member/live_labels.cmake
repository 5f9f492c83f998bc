# Read by CTest after the discovered tests of cloud_member_test: they hold live meetings.
if(cloud_member_test_TESTS)
  set_tests_properties(${cloud_member_test_TESTS} PROPERTIES LABELS "cloud;e2e")
endif()
