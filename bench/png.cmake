# libpng is the reference the PNG decoding benchmark measures against.
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
if(TARGET bench_png_decode)
  target_link_libraries(bench_png_decode PRIVATE PNG::PNG ZLIB::ZLIB)
endif()
