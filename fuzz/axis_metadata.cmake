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

# Source values at and beyond the 32-bit limit: every id rule adds an offset that must wrap.
set(NC_AXIS_LIMIT_TOPICS
  "port|tns1:Device/tnsaxis:IO/Port|port|state"
  "virtual|tns1:Device/tnsaxis:IO/VirtualInput|port|active"
  "window|tns1:VideoAnalytics/tnsaxis:MotionDetection|window|motion"
  "vmd3|tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_2|areaid|active"
  "tampering|tns1:VideoSource/tnsaxis:Tampering|channel|tampering")
foreach(row ${NC_AXIS_LIMIT_TOPICS})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 topic)
  list(GET fields 2 source)
  list(GET fields 3 data)
  foreach(value 2147483647 4294967295 -2147483648 9999999999)
    file(WRITE ${NC_AXIS_METADATA_SEEDS}/limit-${name}${value}
      "3<tt:MetadataStream><tt:Event><wsnt:NotificationMessage><wsnt:Topic Dialect=\"d\">${topic}</wsnt:Topic>"
      "<wsnt:Message><tt:Message><tt:Source><tt:SimpleItem Name=\"${source}\" Value=\"${value}\"/></tt:Source>"
      "<tt:Data><tt:SimpleItem Name=\"${data}\" Value=\"1\"/></tt:Data></tt:Message></wsnt:Message>"
      "</wsnt:NotificationMessage></tt:Event></tt:MetadataStream>")
  endforeach()
endforeach()
# The same in trigger data: a single record (kind 2) of motion, level and input values.
set(trigger "M1:4294967295;ML1:2147483648;IO1:9999999999;")
string(LENGTH "${trigger}" length)
string(ASCII 2 10 3 ${length} head)
file(WRITE ${NC_AXIS_METADATA_SEEDS}/limit-trigger "${head}${trigger}")

if(TARGET axis AND TARGET resources)
  nc_add_fuzzer(fuzz_axis_metadata
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_axis_metadata.cpp
    LIBS axis resources CURL::libcurl
    SEEDS ${NC_AXIS_METADATA_SEEDS})
endif()
