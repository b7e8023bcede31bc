# The libraries the program links, all from Debian packages.
find_package(PkgConfig REQUIRED)

function(jix_import_lib name header lib)
  find_path(${name}_INCLUDE ${header} PATH_SUFFIXES gsm)
  find_library(${name}_LIBRARY ${lib})
  if(NOT ${name}_INCLUDE OR NOT ${name}_LIBRARY)
    message(FATAL_ERROR "${lib} not found: run tools/install-deps")
  endif()
  add_library(Jix::${name} UNKNOWN IMPORTED)
  set_target_properties(Jix::${name} PROPERTIES
    IMPORTED_LOCATION ${${name}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${${name}_INCLUDE})
endfunction()

jix_import_lib(gsm gsm.h gsm)
jix_import_lib(resample libresample.h resample)
pkg_check_modules(JIX_PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(JIX_SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
add_library(Jix::portaudio ALIAS PkgConfig::JIX_PORTAUDIO)
add_library(Jix::samplerate ALIAS PkgConfig::JIX_SAMPLERATE)
