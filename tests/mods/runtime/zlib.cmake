# zlib is the reference these tests check the runtime layer's decoders against;
# the layer itself never links it.
find_package(ZLIB REQUIRED)
foreach(_t tst_mods_runtime_inflate tst_mods_runtime_zipreader)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE ZLIB::ZLIB)
  endif()
endforeach()
