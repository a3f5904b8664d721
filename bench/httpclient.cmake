# CHttpClient::Get on a kept-alive connection against a bare libcurl loop, and with a connection per request.
if(TARGET httpclient AND TARGET devicesim)
  nc_add_bench(httpclient_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpclient_bench.cpp
    LIBS httpclient devicesim)
endif()
