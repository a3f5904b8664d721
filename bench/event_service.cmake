# The event-service query against a bare libcurl POST of the same request.
if(TARGET axis AND TARGET devicesim AND TARGET resources)
  nc_add_bench(event_service_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_service_bench.cpp
    LIBS axis resources devicesim CURL::libcurl)
endif()
