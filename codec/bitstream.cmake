# Update payload: flag bit stream, persistent deflate streams, payload writer and reader.
add_library(zv_codec_bitstream STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ScreenCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PayloadReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PayloadWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeflateStream.cpp
)
target_link_libraries(zv_codec_bitstream PUBLIC zv_common ZLIB::ZLIB)
if(TARGET zv_codec_jpeg)
  target_link_libraries(zv_codec_bitstream PUBLIC zv_codec_jpeg)
endif()

zv_add_test(zv_codec_bitstream_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/ScreenCodecTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ScreenCodecRoundTripTest.cpp
  LIBS zv_codec_bitstream ZLIB::ZLIB)
