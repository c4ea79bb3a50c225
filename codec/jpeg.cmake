# Block JPEG coder: one 4:2:0 MCU per 16 x 16 block, MCU decoder, JFIF headers and the header tables.
add_library(zv_codec_jpeg STATIC
  ${CMAKE_CURRENT_LIST_DIR}/JpegEncoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JpegDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JpegHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg/JpegTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg/Dct.cpp
)
target_link_libraries(zv_codec_jpeg PUBLIC zv_common ZLIB::ZLIB)

# libjpeg-turbo decodes our sections as whole images in the tests, as a browser viewer would.
if(ZV_TESTS)
  find_package(JPEG REQUIRED)
  zv_add_test(zv_codec_jpeg_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/JpegTest.cpp
    LIBS zv_codec_jpeg JPEG::JPEG ZLIB::ZLIB)
endif()
