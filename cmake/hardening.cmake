# Hardening of everything built here, as Debian builds the programs it packages:
# stack protector, checked libc calls (_FORTIFY_SOURCE), a position-independent
# executable, and relocations read-only and bound at start-up (RELRO, BIND_NOW).
# Included before the targets are defined; PSINSPECT_HARDEN=OFF leaves it out.
option(PSINSPECT_HARDEN "Build with the stack protector, _FORTIFY_SOURCE, PIE, RELRO and BIND_NOW" ON)
if(NOT PSINSPECT_HARDEN)
  return()
endif()
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

foreach(flag IN ITEMS -fstack-protector-strong -fstack-clash-protection)
  string(MAKE_C_IDENTIFIER "PSINSPECT_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()

# glibc checks buffer sizes only in optimised code and warns otherwise, so Debug
# builds go without. The sanitizers check every access themselves, and their
# interceptors do not cover the checked variants of the libc calls. A level
# given in CMAKE_CXX_FLAGS is left as it is; the -U drops a compiler's own
# default so that the definition does not clash with it.
if(NOT PSINSPECT_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")
endif()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" PSINSPECT_HAS_RELRO_NOW)
if(PSINSPECT_HAS_RELRO_NOW)
  add_link_options("LINKER:-z,relro,-z,now")
endif()
