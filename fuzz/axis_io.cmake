# The Axis driver's I/O and motion parsers: the motion-data stream (chunked), the port-state and
# input-check answers, and the Motion parameter group. Seeds are device answers in the formats the
# simulated personas send, with each target's selector or chunk bytes in front, written at configure time.
set(NC_AXIS_IO_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/seeds)
file(MAKE_DIRECTORY ${NC_AXIS_IO_SEEDS}/fuzz_axis_motion_data ${NC_AXIS_IO_SEEDS}/fuzz_axis_io_answers
  ${NC_AXIS_IO_SEEDS}/fuzz_axis_motion_windows)
# Length bytes are printable: "(" is a chunk of 40 bytes, which splits the second record after "level=";
# "~" (126) is longer than what is left, so the rest is one chunk.
file(WRITE ${NC_AXIS_IO_SEEDS}/fuzz_axis_motion_data/split-records
  "(group=0;level=12;threshold=50;\r\ngroup=1;(level=60;threshold=40;\r\ngroup=2;level=70~;threshold=5;\r\n")
file(WRITE ${NC_AXIS_IO_SEEDS}/fuzz_axis_motion_data/one-chunk
  "~group=3;level=30;threshold=20;group=3;level=50;threshold=60;group=9;level=1;threshold=0;")
file(WRITE ${NC_AXIS_IO_SEEDS}/fuzz_axis_io_answers/port-states-lf "0port1=active\nport2=inactive\n")
file(WRITE ${NC_AXIS_IO_SEEDS}/fuzz_axis_io_answers/port-states-crlf "0port1=inactive\r\nport2=active\r\n")
file(WRITE ${NC_AXIS_IO_SEEDS}/fuzz_axis_io_answers/input-check "Cinput1=1\n")
file(WRITE ${NC_AXIS_IO_SEEDS}/fuzz_axis_motion_windows/two-sources
  "@root.Motion.M0.Name=Door\nroot.Motion.M0.ImageSource=0\nroot.Motion.M0.Left=0\n"
  "root.Motion.M1.Name=Hall\nroot.Motion.M1.ImageSource=1\nroot.Motion.M1.Left=5000\n")
file(WRITE ${NC_AXIS_IO_SEEDS}/fuzz_axis_motion_windows/360
  " root.Motion.M0.Name=Door\nroot.Motion.M0.ImageSource=0\nroot.Motion.M2.Name=Yard\nroot.Motion.M2.ImageSource=2\n")

if(TARGET axis AND TARGET resources)
  foreach(target fuzz_axis_motion_data fuzz_axis_io_answers fuzz_axis_motion_windows)
    nc_add_fuzzer(${target}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
      LIBS axis resources CURL::libcurl
      SEEDS ${NC_AXIS_IO_SEEDS}/${target})
  endforeach()
endif()
