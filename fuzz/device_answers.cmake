# The parsers of device answers outside the stream metadata: the probe's image-size, rotation,
# trigger-data and device-information answers, the firmware-version test, the dome's position answer,
# the firmware upload's answer and the HTTP client's header remover. Every input runs on a thread with
# the device workers' 256 KiB stack (FuzzStack.h). Seeds are written at configure time from the recorded
# device answers (tests/fixtures/device-recordings) and a few answers of other firmware.
set(NC_ANSWER_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/seeds)
set(NC_RECORDINGS ${PROJECT_SOURCE_DIR}/tests/fixtures/device-recordings)

# nc_answer_seed(<target> <name> <text>): one seed file of a target.
function(nc_answer_seed target name text)
  file(WRITE ${NC_ANSWER_SEEDS}/${target}/${name} "${text}")
endfunction()

# Body of the recorded transaction whose path is exactly path, or empty.
function(nc_recorded_body recording path out)
  file(READ ${NC_RECORDINGS}/${recording} json)
  string(JSON count LENGTH "${json}" transactions)
  math(EXPR last "${count} - 1")
  set(body "")
  foreach(i RANGE ${last})
    string(JSON recorded GET "${json}" transactions ${i} request path)
    if(recorded STREQUAL path)
      string(JSON body GET "${json}" transactions ${i} response body string)
      break()
    endif()
  endforeach()
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

file(GLOB NC_RECORDING_FILES RELATIVE ${NC_RECORDINGS} ${NC_RECORDINGS}/*.json)
foreach(recording ${NC_RECORDING_FILES})
  get_filename_component(stem ${recording} NAME_WE)
  # Byte 0 of a trigger-data seed is the channel digit.
  # The root.Image lines of the full parameter list are what a group=root.Image request answers.
  nc_recorded_body(${recording} "/axis-cgi/param.cgi?action=list" list)
  string(REGEX MATCHALL "root\\.Image\\.[^\n]*\n" image "${list}")
  string(JOIN "" image ${image})
  string(SUBSTRING "${image}" 0 4000 image)
  nc_answer_seed(fuzz_trigger_data ${stem} "0${image}")
  string(REGEX MATCH "root\\.Image\\.I0\\.Appearance\\.Rotation=[^\n]*\n" rotation "${list}")
  nc_answer_seed(fuzz_rotation ${stem} "${rotation}")
  # The short device-information answer, with the two parameters the probe reads from the long one.
  nc_recorded_body(${recording}
    "/axis-cgi/param.cgi?action=listdefinitions&listformat=xmlschema&group=root.Brand%2Croot.Properties.Firmware"
    info)
  string(REGEX MATCH "root\\.Properties\\.System\\.SerialNumber=([^\n]*)" serial "${list}")
  set(serial "${CMAKE_MATCH_1}")
  string(REGEX MATCH "root\\.Network\\.HostName=([^\n]*)" host "${list}")
  set(host "${CMAKE_MATCH_1}")
  nc_answer_seed(fuzz_device_information ${stem}
    "${info}<parameter name=\"SerialNumber\" value=\"${serial}\"/>\n<parameter name=\"HostName\" value=\"${host}\"/>\n")
  string(REGEX MATCH "<firmwareVersion>([^<]*)</firmwareVersion>" firmware "${info}")
  nc_answer_seed(fuzz_firmware_version ${stem} "${CMAKE_MATCH_1}")
endforeach()

nc_answer_seed(fuzz_image_size plain "image width = 640\nimage height = 480\n")
nc_answer_seed(fuzz_image_size crlf "image width = 1920\r\nimage height = 1080\r\n")
nc_answer_seed(fuzz_image_size no-height "image width = 65535\nimage\n")
nc_answer_seed(fuzz_rotation negative "root.Image.I1.Appearance.Rotation= -90\n")
nc_answer_seed(fuzz_trigger_data partly-off
  "3root.Image.TriggerDataEnabled=yes\nroot.Image.I3.TriggerData.IOEnabled=yes\n"
  "root.Image.I3.TriggerData.MotionDetectionEnabled=yes\nroot.Image.I3.TriggerData.TamperingEnabled=no\n")
nc_answer_seed(fuzz_device_information colon-serial
  "<model>M3007</model>\n<firmwareVersion>10.beta</firmwareVersion>\n"
  "<parameter name=\"SerialNumber\" value=\"AC:CC:8E:12:34:56\"/><parameter name=\"HostName\" value=\"a\\b\"/>")
foreach(version 9.50 9.49.1 10.beta 5 -1.0 +9.+50 .. 99999999999999999999.0)
  string(MAKE_C_IDENTIFIER "v${version}" name)
  nc_answer_seed(fuzz_firmware_version ${name} "${version}")
endforeach()
nc_answer_seed(fuzz_ptz_position both "pan=12.5\r\ntilt=-3\r\nzoom=1\r\nautoiris=off\r\nautofocus=on\r\n")
nc_answer_seed(fuzz_ptz_position lf-only "autoiris=off\nautofocus=off\n")
# Byte 0: bit 0 the transfer went through; byte 1: libcurl's code; then the answer.
nc_answer_seed(fuzz_firmware_answer ok "1 <HTML>Upgrade OK</HTML>")
nc_answer_seed(fuzz_firmware_answer unauthorized "1 <HTML><BODY>Error: UNAUTHORIZED</BODY></HTML>")
nc_answer_seed(fuzz_firmware_answer fwinfo "1 Error: Invalid FWINFO\n")
nc_answer_seed(fuzz_firmware_answer timeout "0*Error")
# Header remover: byte 0 selects the inner sink (see fuzz_header_removal.cpp), then chunks.
set(NC_DIGEST_EXCHANGE
  "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"AXIS_ACCC8E000000\", nonce=\"abc\"\r\n\r\n"
  "<HTML>401</HTML>\nHTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nroot.Brand.Brand=AXIS\n")
nc_answer_seed(fuzz_header_removal digest-string "p${NC_DIGEST_EXCHANGE}")
nc_answer_seed(fuzz_header_removal digest-buffer "q${NC_DIGEST_EXCHANGE}")
nc_answer_seed(fuzz_header_removal http10 "pHTTP/1.0 200 OK\r\n\r\nHTTP/1.0 x\n")

set(NC_ANSWER_TARGETS fuzz_image_size fuzz_rotation fuzz_trigger_data fuzz_device_information
  fuzz_firmware_version fuzz_ptz_position fuzz_firmware_answer fuzz_header_removal)
if(TARGET axis)
  foreach(target ${NC_ANSWER_TARGETS})
    nc_add_fuzzer(${target}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
      LIBS axis Boost::thread
      SEEDS ${NC_ANSWER_SEEDS}/${target})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endforeach()
endif()
