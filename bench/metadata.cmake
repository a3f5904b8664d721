nc_add_bench(metadata_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/metadata_bench.cpp LIBS metadata)
