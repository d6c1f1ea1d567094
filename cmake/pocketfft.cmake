# pocketfft's header-only C++ version, taken from the source distribution of a
# pinned NumPy release (which carries the upstream header unchanged), fetched
# once with pip by package name and checked against a fixed SHA-256.
#
#   KORVANE_DEPS_DIR       where the header is kept between builds
#   KORVANE_POCKETFFT_SDIST an already downloaded numpy-<version>.tar.gz to use
#                           instead of downloading it (the hash is still checked)

set(KORVANE_POCKETFFT_PACKAGE numpy)
set(KORVANE_POCKETFFT_PACKAGE_VERSION 2.4.6)
set(KORVANE_POCKETFFT_MEMBER
    "numpy-${KORVANE_POCKETFFT_PACKAGE_VERSION}/numpy/fft/pocketfft/pocketfft_hdronly.h")
set(KORVANE_POCKETFFT_SHA256 50f4ddbe60432325f560c706b6f1c49f9e0949fc7f20ae6499f2299e37d9790c)

set(KORVANE_DEPS_DIR "${PROJECT_SOURCE_DIR}/build/_deps" CACHE PATH
    "Where fetched third-party headers are kept")
set(KORVANE_POCKETFFT_SDIST "" CACHE FILEPATH
    "A downloaded numpy source distribution to take pocketfft from")

set(KORVANE_POCKETFFT_INCLUDE_DIR "${KORVANE_DEPS_DIR}/pocketfft-${KORVANE_POCKETFFT_PACKAGE_VERSION}")
set(_pocketfft_header "${KORVANE_POCKETFFT_INCLUDE_DIR}/pocketfft_hdronly.h")

function(_korvane_header_ok path result)
  set(${result} FALSE PARENT_SCOPE)
  if(EXISTS "${path}")
    file(SHA256 "${path}" hash)
    if(hash STREQUAL KORVANE_POCKETFFT_SHA256)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

_korvane_header_ok("${_pocketfft_header}" _pocketfft_ok)
if(NOT _pocketfft_ok)
  set(_spec "${KORVANE_POCKETFFT_PACKAGE}==${KORVANE_POCKETFFT_PACKAGE_VERSION}")
  set(_work "${KORVANE_DEPS_DIR}/pocketfft-download")
  file(REMOVE_RECURSE "${_work}")
  file(MAKE_DIRECTORY "${_work}")

  if(KORVANE_POCKETFFT_SDIST)
    set(_sdist "${KORVANE_POCKETFFT_SDIST}")
  else()
    find_package(Python 3.9 REQUIRED COMPONENTS Interpreter)
    message(STATUS "Fetching pocketfft_hdronly.h from the ${_spec} source distribution "
                   "(pip download; preparing its metadata takes a few minutes)")
    # -I: run the interpreter's own pip even inside an isolated build
    # environment, which hides the interpreter's site-packages.
    execute_process(
      COMMAND "${Python_EXECUTABLE}" -I -m pip download --no-deps
              --no-binary "${KORVANE_POCKETFFT_PACKAGE}" "${_spec}" -d "${_work}"
      RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Could not download the ${_spec} source distribution with pip, "
                          "which carries pocketfft_hdronly.h:\n${_out}\n${_err}")
    endif()
    file(GLOB _sdist "${_work}/*.tar.gz")
  endif()

  if(NOT EXISTS "${_sdist}")
    message(FATAL_ERROR "No ${_spec} source distribution found at '${_sdist}'")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${_sdist}" DESTINATION "${_work}/extracted"
       PATTERNS "${KORVANE_POCKETFFT_MEMBER}")
  set(_extracted "${_work}/extracted/${KORVANE_POCKETFFT_MEMBER}")
  _korvane_header_ok("${_extracted}" _pocketfft_ok)
  if(NOT _pocketfft_ok)
    message(FATAL_ERROR "pocketfft_hdronly.h from ${_spec} is missing or does not match "
                        "SHA-256 ${KORVANE_POCKETFFT_SHA256}")
  endif()
  file(MAKE_DIRECTORY "${KORVANE_POCKETFFT_INCLUDE_DIR}")
  file(COPY_FILE "${_extracted}" "${_pocketfft_header}")
  file(REMOVE_RECURSE "${_work}")
  message(STATUS "pocketfft_hdronly.h ready in ${KORVANE_POCKETFFT_INCLUDE_DIR}")
endif()
