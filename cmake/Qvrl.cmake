# Build conventions shared by every layer.
#
# Each layer is one library whose sources are the files of its folder, so that
# adding a file never needs an edit of a shared build file.

set(QVRL_SRC_ROOT "${CMAKE_SOURCE_DIR}/src/launcher-qt")

# qvrl_layer(<target> <folder> [QT_CORE | QT_WIDGETS] [DEPS ...] [EXCLUDE ...])
#   Builds a static library from <folder>/*.cpp (and *.c). A folder that holds no
#   sources yet gives an interface library, so later work can fill it in.
#   QT_CORE links Qt Core only: every layer below the interface, which must not
#   reach for widgets. QT_WIDGETS adds Gui and Widgets, for the interface alone.
function(qvrl_layer target folder)
  cmake_parse_arguments(L "QT_CORE;QT_WIDGETS" "" "DEPS;EXCLUDE" ${ARGN})
  set(qt "")
  if(L_QT_CORE OR L_QT_WIDGETS)
    list(APPEND qt Qt6::Core)
  endif()
  if(L_QT_WIDGETS)
    list(APPEND qt Qt6::Gui Qt6::Widgets)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS
       "${QVRL_SRC_ROOT}/${folder}/*.cpp" "${QVRL_SRC_ROOT}/${folder}/*.c")
  foreach(ex IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${QVRL_SRC_ROOT}")
    target_link_libraries(${target} PUBLIC ${L_DEPS} ${qt})
    if(qt)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${QVRL_SRC_ROOT}")
    target_link_libraries(${target} INTERFACE ${L_DEPS} ${qt})
  endif()
endfunction()
