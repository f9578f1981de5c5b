# Build conventions shared by every layer.
#
# Each layer is one library whose sources are the files of its folder, so that
# adding a file never needs an edit of a shared build file.

set(QVRL_SRC_ROOT "${CMAKE_SOURCE_DIR}/src/launcher-qt")

# qvrl_layer(<target> <folder> [C] [QT] [DEPS ...])
#   Builds a static library from <folder>/*.cpp (and *.c). A folder that holds no
#   sources yet gives an interface library, so later work can fill it in.
function(qvrl_layer target folder)
  cmake_parse_arguments(L "QT" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       "${QVRL_SRC_ROOT}/${folder}/*.cpp" "${QVRL_SRC_ROOT}/${folder}/*.c")
  foreach(ex IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${QVRL_SRC_ROOT}")
    target_link_libraries(${target} PUBLIC ${L_DEPS})
    if(L_QT)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      target_link_libraries(${target} PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${QVRL_SRC_ROOT}")
    target_link_libraries(${target} INTERFACE ${L_DEPS})
  endif()
endfunction()
