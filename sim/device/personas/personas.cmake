# The VAPIX personas of the simulated device, and what they serve that is not text: real JPEG pictures
# made by ffmpeg at build time, and the recorded event-service answer, embedded as byte arrays so that
# the tests and the axis-devicesim program need no files at run time. Included by sim/device.
set(NC_PERSONA_MEDIA_DIR ${CMAKE_CURRENT_BINARY_DIR}/persona-media)
set(NC_PERSONA_MEDIA_CPP ${NC_PERSONA_MEDIA_DIR}/PersonaMedia.cpp)
set(_nc_pm_files)
find_program(NC_PERSONA_FFMPEG ffmpeg)
if(NC_PERSONA_FFMPEG)
  # Sizes the personas offer; testsrc2 moves, so every picture of a set differs.
  foreach(entry 1920x1080:4 1280x720:4 704x576:4 640x480:8)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 size)
    list(GET entry 1 count)
    set(_dir ${NC_PERSONA_MEDIA_DIR}/jpeg/${size})
    set(_outs)
    foreach(i RANGE 1 ${count})
      string(LENGTH "${i}" _len)
      if(_len EQUAL 1)
        set(i "0${i}")
      endif()
      list(APPEND _outs ${_dir}/${i}.jpg)
    endforeach()
    add_custom_command(OUTPUT ${_outs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
      COMMAND ${NC_PERSONA_FFMPEG} -loglevel error -y -f lavfi -i testsrc2=size=${size}:rate=5
              -frames:v ${count} -q:v 6 -pix_fmt yuvj420p ${_dir}/%02d.jpg
      COMMENT "Encoding the simulated device's ${size} pictures" VERBATIM)
    list(APPEND _nc_pm_files ${_outs})
  endforeach()
else()
  message(WARNING "ffmpeg not found: the simulated device serves no JPEG pictures (install ffmpeg)")
endif()
set(_nc_pm_text ${PROJECT_SOURCE_DIR}/tests/fixtures/event-instances/event-instances.xml)
add_custom_command(OUTPUT ${NC_PERSONA_MEDIA_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${NC_PERSONA_MEDIA_CPP} -DBASE=${NC_PERSONA_MEDIA_DIR}
          "-DFILES=${_nc_pm_files}" -DTEXT=${_nc_pm_text}
          -P ${CMAKE_CURRENT_LIST_DIR}/EmbedMedia.cmake
  DEPENDS ${_nc_pm_files} ${_nc_pm_text} ${CMAKE_CURRENT_LIST_DIR}/EmbedMedia.cmake
  COMMENT "Embedding the simulated device's media" VERBATIM)

file(GLOB _nc_persona_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
target_sources(devicesim PRIVATE ${_nc_persona_sources} ${NC_PERSONA_MEDIA_CPP})
target_include_directories(devicesim PUBLIC ${CMAKE_CURRENT_LIST_DIR})
