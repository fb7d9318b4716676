include(CMakePackageConfigHelpers)

# One of the project's shared libraries: versioned, installed, and exporting only what it marks.
function(entitymib_library name)
  add_library(${name} SHARED ${ARGN})
  add_library(EntityMib::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    INSTALL_RPATH $ORIGIN)
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_compile_options(${name} PRIVATE -fno-semantic-interposition -fno-plt)
  # Edges alone guide the fuzzers. Most comparisons are UBSan's own, and tracing them is slow.
  target_compile_options(${name} PRIVATE
    $<$<BOOL:${ENTITYMIB_FUZZ}>:-fsanitize-coverage=inline-8bit-counters,pc-table>)
  target_link_options(${name} PRIVATE LINKER:-Bsymbolic-functions)
  # The type tree points into the library for good, so dlclose must leave it mapped.
  target_link_options(${name} PRIVATE LINKER:-z,nodelete)
  install(TARGETS ${name} EXPORT EntityMib INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()

# What find_package(EntityMib) looks for.
function(entitymib_install_package)
  set(destination ${CMAKE_INSTALL_LIBDIR}/cmake/EntityMib)
  set(version_file ${PROJECT_BINARY_DIR}/EntityMibConfigVersion.cmake)
  write_basic_package_version_file(${version_file} COMPATIBILITY SameMajorVersion)
  install(EXPORT EntityMib NAMESPACE EntityMib:: FILE EntityMibConfig.cmake DESTINATION ${destination})
  install(FILES ${version_file} DESTINATION ${destination})
endfunction()
