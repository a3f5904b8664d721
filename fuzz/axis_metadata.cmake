# The Axis driver's metadata decoding: every packet kind, analytics boxes, and the event-topic
# registration whose records the decoder reads. Seeds are the recorded metadata-stream documents and
# topic sets with the selector byte in front (see fuzz_axis_metadata.cpp), written at configure time.
set(NC_AXIS_METADATA_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/seeds/fuzz_axis_metadata)
file(MAKE_DIRECTORY ${NC_AXIS_METADATA_SEEDS})
file(GLOB NC_AXIS_METADATA_DOCS ${PROJECT_SOURCE_DIR}/tests/fixtures/metadata-stream/*.xml)
foreach(doc ${NC_AXIS_METADATA_DOCS})
  get_filename_component(stem ${doc} NAME_WE)
  file(READ ${doc} text)
  file(WRITE ${NC_AXIS_METADATA_SEEDS}/${stem} "3${text}")
  file(WRITE ${NC_AXIS_METADATA_SEEDS}/${stem}-boxes "7${text}")
endforeach()
file(GLOB NC_AXIS_TOPIC_SETS ${PROJECT_SOURCE_DIR}/tests/fixtures/event-instances/*.xml)
foreach(doc ${NC_AXIS_TOPIC_SETS})
  get_filename_component(stem ${doc} NAME_WE)
  file(READ ${doc} text)
  file(WRITE ${NC_AXIS_METADATA_SEEDS}/${stem} "@${text}")
endforeach()
file(WRITE ${NC_AXIS_METADATA_SEEDS}/analytics-frame
  "7<tt:MetadataStream><tt:VideoAnalytics><tt:Frame><tt:Object><tt:Appearance><tt:Shape>"
  "<tt:BoundingBox left=\"-0.5\" top=\"0.5\" right=\"0.5\" bottom=\"-0.5\"/></tt:Shape></tt:Appearance>"
  "</tt:Object></tt:Frame></tt:VideoAnalytics></tt:MetadataStream>")

if(TARGET axis AND TARGET resources)
  nc_add_fuzzer(fuzz_axis_metadata
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_axis_metadata.cpp
    LIBS axis resources CURL::libcurl
    SEEDS ${NC_AXIS_METADATA_SEEDS})
endif()
