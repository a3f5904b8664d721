# Frame delivery through the framework's video callbacks to a host callback (needs the test model).
if(TARGET testmodel_objs)
  nc_add_bench(streams_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/streams_bench.cpp LIBS testmodel_objs framework)
  target_include_directories(streams_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/framework/keyframe)
endif()
