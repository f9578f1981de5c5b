# zlib is the reference the inflate benchmark measures against.
find_package(ZLIB REQUIRED)
if(TARGET bench_inflate)
  target_link_libraries(bench_inflate PRIVATE ZLIB::ZLIB)
endif()
