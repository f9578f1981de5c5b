# libpng is the reference the PNG codec's tests write and read files with, and
# zlib writes the hand-built image data; the layer itself links neither.
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
if(TARGET tst_mods_runtime_pngcodec)
  target_link_libraries(tst_mods_runtime_pngcodec PRIVATE PNG::PNG ZLIB::ZLIB)
endif()
