# RapidJSON and simdjson are the references the JSON benchmark measures
# against; they are linked into that benchmark only.
find_package(RapidJSON REQUIRED)
find_package(simdjson REQUIRED)
if(TARGET bench_json_parse)
  target_include_directories(bench_json_parse SYSTEM PRIVATE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
  target_link_libraries(bench_json_parse PRIVATE simdjson::simdjson)
endif()
