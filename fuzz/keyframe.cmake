# Key-frame detection: IsKeyFrame over every codec, the H.264 parameter-set scan, the JPEG frame-header
# walk and the bit reader under them. The parsers are compiled in directly, so these targets need
# nothing else of the framework. Seeds come from the encoded test streams (streams.cmake).
include(${PROJECT_SOURCE_DIR}/tests/framework/keyframe/streams.cmake)

set(NC_KEYFRAME_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/seeds)
add_executable(keyframe_seeds ${CMAKE_CURRENT_LIST_DIR}/keyframe_seeds.cpp)
target_include_directories(keyframe_seeds PRIVATE ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/tests/framework/keyframe)
target_compile_options(keyframe_seeds PRIVATE ${NC_WARNINGS})
add_custom_target(keyframe_fuzz_seeds
  COMMAND keyframe_seeds ${NC_KEYFRAME_STREAM_DIR} ${NC_KEYFRAME_SEEDS}
  COMMENT "Writing the key-frame fuzz seeds" VERBATIM)
add_dependencies(keyframe_fuzz_seeds keyframe_seeds keyframe_streams)

foreach(target fuzz_keyframe fuzz_h264_sps fuzz_jpeg_size fuzz_bitreader)
  nc_add_fuzzer(${target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${PROJECT_SOURCE_DIR}/framework/NCKeyFrame.cpp
    SEEDS ${NC_KEYFRAME_SEEDS}/${target}
    DEPENDS keyframe_fuzz_seeds)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/framework ${PROJECT_SOURCE_DIR}/include)
endforeach()
