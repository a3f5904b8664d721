# The event-topic registration on a monitor-sized stack. Seeds: the recorded topic sets' children (as
# the query hands them over, split at 0x1E bytes), and texts that hide their nesting in comments, CDATA
# sections, processing instructions, declarations and quoted values, up to 1 MB, written at configure time.
set(NC_EVENT_INSTANCE_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/seeds/fuzz_event_instances)
file(MAKE_DIRECTORY ${NC_EVENT_INSTANCE_SEEDS})
file(GLOB NC_EVENT_INSTANCE_DOCS ${PROJECT_SOURCE_DIR}/tests/fixtures/event-instances/*.xml)
foreach(doc ${NC_EVENT_INSTANCE_DOCS})
  get_filename_component(stem ${doc} NAME_WE)
  file(READ ${doc} text)
  string(FIND "${text}" "<wstop:TopicSet>" open)
  string(FIND "${text}" "</wstop:TopicSet>" close)
  if(open GREATER -1 AND close GREATER open)
    math(EXPR start "${open} + 16")
    math(EXPR length "${close} - ${start}")
    string(SUBSTRING "${text}" ${start} ${length} inner)
    file(WRITE ${NC_EVENT_INSTANCE_SEEDS}/${stem} "${inner}")
  endif()
endforeach()
string(ASCII 30 NC_TEXT_SEPARATOR)
set(pir "<tns1:Device aev:NiceName=\"Device\"><PIR wstop:topic=\"true\" aev:NiceName=\"PIR\"><aev:MessageInstance aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance Name=\"sensor\"><aev:Value>0</aev:Value></aev:SimpleItemInstance></aev:SourceInstance><aev:DataInstance><aev:SimpleItemInstance Name=\"state\" Type=\"xsd:boolean\" isPropertyState=\"true\"/></aev:DataInstance></aev:MessageInstance></PIR></tns1:Device>")
foreach(kind plain comment cdata pi quoted)
  set(open "<n>")
  set(filler "")
  if(kind STREQUAL "comment")
    set(filler "<!-- </n> -->")
  elseif(kind STREQUAL "cdata")
    set(filler "<![CDATA[</n>]]>")
  elseif(kind STREQUAL "pi")
    set(filler "<?p </n> ?>")
  elseif(kind STREQUAL "quoted")
    set(open "<n a='</n>'>")
  endif()
  string(REPEAT "${open}${filler}" 200 opens)
  string(REPEAT "</n>" 200 closes)
  file(WRITE ${NC_EVENT_INSTANCE_SEEDS}/nested-${kind} "<tns1:D aev:NiceName=\"D\">${opens}${closes}</tns1:D>")
  file(APPEND ${NC_EVENT_INSTANCE_SEEDS}/nested-${kind} "${NC_TEXT_SEPARATOR}${pir}")
endforeach()
# A quote in an element name is a plain character to the reader, not the start of a value.
string(REPEAT "<n>" 200 opens)
string(REPEAT "</n>" 200 closes)
file(WRITE ${NC_EVENT_INSTANCE_SEEDS}/nested-quoted-name "<tns1:D aev:NiceName=\"D\"><x\"/>${opens}<y\"/>${closes}</tns1:D>")
# Declarations that a hand-made scanner reads differently from the reader: an unknown one whose bracket
# never closes in front of 60000 levels, and a CDATA-like one among CDATA sections.
string(REPEAT "<n>" 60000 opens)
string(REPEAT "</n>" 60000 closes)
file(WRITE ${NC_EVENT_INSTANCE_SEEDS}/nested-unknown-declaration "<tns1:D aev:NiceName=\"D\"><!x[>${opens}${closes}</tns1:D>")
file(APPEND ${NC_EVENT_INSTANCE_SEEDS}/nested-unknown-declaration "${NC_TEXT_SEPARATOR}${pir}")
string(REPEAT "<n><![CDATA[x]]><![C[DATA[" 200 opens)
string(REPEAT "</n>" 200 closes)
file(WRITE ${NC_EVENT_INSTANCE_SEEDS}/nested-cdata-like "<tns1:D aev:NiceName=\"D\">${opens}${closes}</tns1:D>")
file(APPEND ${NC_EVENT_INSTANCE_SEEDS}/nested-cdata-like "${NC_TEXT_SEPARATOR}${pir}")
# A registrable topic nested 70 levels deep with nothing hidden: the property check's other reader reads it.
string(REPEAT "<n>" 70 opens)
string(REPEAT "</n>" 70 closes)
file(WRITE ${NC_EVENT_INSTANCE_SEEDS}/nested-just-too-deep "${pir}${opens}${closes}")
# One seed of 1 MB sets libFuzzer's input size limit to it.
string(REPEAT "<n><!-- </n></n></n> -->" 43000 deep)
file(WRITE ${NC_EVENT_INSTANCE_SEEDS}/nested-1mb "<!DOCTYPE d [<!ELEMENT n ANY>]><tns1:D aev:NiceName=\"D\">${deep}")

# libxml2 is the other reader of the nesting check.
find_package(LibXml2)
if(TARGET axis AND TARGET resources AND TARGET LibXml2::LibXml2)
  nc_add_fuzzer(fuzz_event_instances
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_event_instances.cpp
    LIBS axis resources CURL::libcurl Boost::thread LibXml2::LibXml2
    SEEDS ${NC_EVENT_INSTANCE_SEEDS})
endif()
