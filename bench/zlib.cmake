# zlib and libdeflate are the references the inflate benchmark measures
# against; they are linked into that benchmark only.
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
if(TARGET bench_inflate)
  target_link_libraries(bench_inflate PRIVATE ZLIB::ZLIB PkgConfig::LIBDEFLATE)
endif()
