# Short streams from real encoders (x264, x265, ffmpeg's mpeg4 and mjpeg), made once per build folder
# into ${NC_KEYFRAME_STREAM_DIR}, each with ffprobe's verdict and ffmpeg's reading of its parameter
# sets beside it. The key-frame tests, the benchmark and the fuzz seeds read them; the file extension
# names the codec.
# Included by every user; the first one defines the target keyframe_streams.
set(NC_KEYFRAME_STREAM_DIR ${PROJECT_BINARY_DIR}/keyframe-streams)
if(NOT TARGET keyframe_streams)
  find_program(NC_FFMPEG ffmpeg)
  find_program(NC_FFPROBE ffprobe)
  if(NOT NC_FFMPEG OR NOT NC_FFPROBE)
    message(WARNING "ffmpeg/ffprobe not found: the key-frame stream tests will fail (install ffmpeg)")
    add_custom_target(keyframe_streams)
    return()
  endif()
  set(_nc_kf_script ${CMAKE_CURRENT_LIST_DIR}/make_stream.sh)
  set(_nc_kf_list ${CMAKE_CURRENT_LIST_FILE})  # a changed encoder option re-encodes
  set(_nc_kf_outputs)
  macro(_nc_keyframe_stream name size frames)
    set(_out ${NC_KEYFRAME_STREAM_DIR}/${name})
    add_custom_command(OUTPUT ${_out} ${_out}.packets ${_out}.stream ${_out}.headers
      COMMAND ${CMAKE_COMMAND} -E make_directory ${NC_KEYFRAME_STREAM_DIR}
      COMMAND sh ${_nc_kf_script} ${_out} ${size} ${frames} ${ARGN}
      DEPENDS ${_nc_kf_script} ${_nc_kf_list}
      COMMENT "Encoding test stream ${name}" VERBATIM)
    list(APPEND _nc_kf_outputs ${_out} ${_out}.packets ${_out}.stream ${_out}.headers)
  endmacro()

  set(_x264 -c:v libx264 -preset veryfast -g 8)
  foreach(size 1920x1080 1280x720 352x288 1918x1078)
    _nc_keyframe_stream(h264-baseline-${size}.h264 ${size} 24 ${_x264} -profile:v baseline -pix_fmt yuv420p -f h264)
    _nc_keyframe_stream(h264-high-${size}.h264 ${size} 24 ${_x264} -profile:v high -pix_fmt yuv420p -f h264)
  endforeach()
  # MBAFF: frame_mbs_only_flag 0, height counted in field pairs of macroblocks.
  _nc_keyframe_stream(h264-interlaced-1920x1080.h264 1920x1080 24 ${_x264} -pix_fmt yuv420p
    -x264-params interlaced=1 -f h264)
  # An access unit delimiter before every picture.
  _nc_keyframe_stream(h264-aud-1280x720.h264 1280x720 24 ${_x264} -pix_fmt yuv420p -x264-params aud=1 -f h264)
  # aspect_ratio_idc 14 (4:3) and 255 with an explicit 64:45.
  _nc_keyframe_stream(h264-sar4x3-1440x1080.h264 1440x1080 24 ${_x264} -pix_fmt yuv420p -vf setsar=4/3 -f h264)
  _nc_keyframe_stream(h264-sar64x45-720x576.h264 720x576 24 ${_x264} -pix_fmt yuv420p -vf setsar=64/45 -f h264)
  # High 4:4:4 Predictive (profile_idc 244) and High 4:2:2 (122): chroma_format_idc 3 and 2.
  _nc_keyframe_stream(h264-high444-352x288.h264 352x288 24 ${_x264} -pix_fmt yuv444p -f h264)
  _nc_keyframe_stream(h264-high422-1918x1078.h264 1918x1078 24 ${_x264} -pix_fmt yuv422p -f h264)
  # AVC-Intra carries its scaling matrices in the sequence parameter set (interlaced, 10 bit).
  _nc_keyframe_stream(h264-avcintra100-1920x1080.h264 1920x1080 3 -c:v libx264 -pix_fmt yuv422p10le
    -x264-params avcintra-class=100 -flags +ildct+ilme -f h264)
  _nc_keyframe_stream(h264-avcintra50-1440x1080.h264 1440x1080 3 -c:v libx264 -pix_fmt yuv420p10le
    -x264-params avcintra-class=50 -flags +ildct+ilme -f h264)
  # Closed GOP with VPS/SPS/PPS repeated before every IDR picture.
  foreach(size 1920x1080 352x288)
    _nc_keyframe_stream(h265-closedgop-${size}.h265 ${size} 24 -c:v libx265
      -x265-params keyint=8:min-keyint=8:scenecut=0:open-gop=0:repeat-headers=1:log-level=error -f hevc)
  endforeach()
  # An access unit delimiter before every picture.
  _nc_keyframe_stream(h265-aud-352x288.h265 352x288 24 -c:v libx265
    -x265-params keyint=8:min-keyint=8:scenecut=0:open-gop=0:repeat-headers=1:aud=1:log-level=error -f hevc)
  _nc_keyframe_stream(mpeg4-352x288.m4v 352x288 24 -c:v mpeg4 -g 8 -bf 0 -f m4v)
  _nc_keyframe_stream(mpeg4-bframes-1280x720.m4v 1280x720 24 -c:v mpeg4 -g 8 -bf 2 -f m4v)
  _nc_keyframe_stream(mjpeg-352x288.mjpeg 352x288 6 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg)
  _nc_keyframe_stream(mjpeg-1918x1078.mjpeg 1918x1078 6 -c:v mjpeg -pix_fmt yuvj422p -f mjpeg)

  add_custom_target(keyframe_streams DEPENDS ${_nc_kf_outputs})
endif()
