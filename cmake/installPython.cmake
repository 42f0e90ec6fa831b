# SPDX-License-Identifier: MIT
# Run by cmake --install (install.cmake sets the variables): installs the
# Python package where the target's python3 finds packages under the prefix
# (zarbolinkPythonDir, when set, instead), with _version.py, and _installed.py
# holding the library's path relative to the package, so that a prefix moved
# elsewhere still loads its own library. The target's python3 is the
# prefix's own (/usr's is the system's, a virtual environment's its own),
# else zarbolinkPython.
set(pythonDir "${zarbolinkPythonDir}")
if(NOT pythonDir)
  set(python "${CMAKE_INSTALL_PREFIX}/bin/python3")
  if(NOT EXISTS "${python}")
    set(python "${zarbolinkPython}")
  endif()
  if(NOT EXISTS "${python}")
    message(FATAL_ERROR "no python3 to ask where the Python package goes: set ZARBOLINK_PYTHON or ZARBOLINK_PYTHON_DIR")
  endif()
  execute_process(COMMAND "${python}" "${zarbolinkSource}/cmake/pythonSiteDir.py" "${CMAKE_INSTALL_PREFIX}"
    OUTPUT_VARIABLE pythonDir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(package "${CMAKE_INSTALL_PREFIX}/${pythonDir}/zarbolink")
file(INSTALL "${zarbolinkSource}/bindings/python/zarbolink" DESTINATION "${CMAKE_INSTALL_PREFIX}/${pythonDir}"
  PATTERN _version.py EXCLUDE PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE PATTERN "*.so" EXCLUDE)
file(RELATIVE_PATH library "${package}" "${CMAKE_INSTALL_PREFIX}/${zarbolinkLibrary}")
file(WRITE "${zarbolinkBinary}/python/_installed.py" "# SPDX-License-Identifier: MIT
\"\"\"Written by cmake --install: where the library lies, relative to this package's folder.\"\"\"

LIBRARY = \"${library}\"
")
file(INSTALL "${zarbolinkBinary}/python/_version.py" "${zarbolinkBinary}/python/_installed.py" DESTINATION "${package}")
