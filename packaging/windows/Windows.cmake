# The Windows install: one folder holding the program, our V57API.dll (the
# simulator, which a vendor's V57API.dll replaces), v57sim.exe, Qt's DLLs with
# the windows platform and windowsvista style plugins, the MinGW runtime and
# the example scenarios; as an NSIS installer and a .zip of the same folder.
# (A cross build has no windeployqt: the files are named here.)
install(TARGETS pellix-control-panel v57sim V57API RUNTIME DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
              $<TARGET_FILE:Qt6::Network> DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/simulator/scenarios/ DESTINATION scenarios
        FILES_MATCHING PATTERN "*.scn")
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
pellix_install_clients(clients docs)

# The compiler's runtime: what its programs and Qt's DLLs import besides
# Windows' own DLLs (packaging/windows/check-imports.sh checks the folder).
if(MINGW)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(gcc_runtime libgcc_s_dw2-1.dll) # 32-bit MinGW unwinds with DWARF-2
    else()
        set(gcc_runtime libgcc_s_seh-1.dll)
    endif()
    foreach(dll IN ITEMS libstdc++-6.dll ${gcc_runtime} libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
            message(FATAL_ERROR "MinGW runtime ${dll} not found (${dll_path})")
        endif()
        install(FILES ${dll_path} DESTINATION .)
    endforeach()
else()
    include(InstallRequiredSystemLibraries)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(windows_arch win32)
    set(windows_bits 32)
    set(windows_machine 0x14c)
    set(other_arch win64)
    set(other_bits 64)
else()
    set(windows_arch win64)
    set(windows_bits 64)
    set(windows_machine 0x8664)
    set(other_arch win32)
    set(other_bits 32)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
endif()
# How to put a vendor's library in place, beside the program in the .zip and
# the installed folder.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_FILE_NAME pellix-control-panel-${PROJECT_VERSION}-${windows_arch})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Pellix Control Panel")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Pellix Control Panel")
# Start-menu entry "Pellix Control Panel" for the program beside the installer's root,
# and a second one that starts it with remote control on.
set(CPACK_PACKAGE_EXECUTABLES pellix-control-panel "Pellix Control Panel")
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\Pellix Control Panel (remote control).lnk' '$INSTDIR\\pellix-control-panel.exe' '--remote'")
set(CPACK_NSIS_DELETE_ICONS_EXTRA
    "Delete '$SMPROGRAMS\\$MUI_TEMP\\Pellix Control Panel (remote control).lnk'")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_DISPLAY_NAME "Pellix Control Panel")
set(CPACK_NSIS_PACKAGE_NAME "Pellix Control Panel")
set(CPACK_NSIS_MUI_ICON ${PELLIX_ICON_DIR}/icon.ico)
set(CPACK_NSIS_MUI_UNIICON ${PELLIX_ICON_DIR}/icon.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME pellix-control-panel.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)

# The device library page and its checks (nsis/LibraryChoice.nsh), added to
# CPack's own NSIS template, which CPack then finds first on the module path;
# the folder page and the question before an earlier installation is removed
# say that this package replaces the other architecture's.
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in nsis_template)
foreach(hook IN ITEMS
        "  !include Sections.nsh\n|  !include Sections.nsh\n  !include \"${CMAKE_CURRENT_LIST_DIR}/nsis/LibraryChoice.nsh\"\n"
        "  !insertmacro MUI_PAGE_DIRECTORY\n|  !insertmacro LibraryFolderPage\n"
        "  !insertmacro MUI_PAGE_INSTFILES\n|  Page custom LibraryPage LibraryPageLeave\n  !insertmacro MUI_PAGE_INSTFILES\n"
        "Function .onInit\n|Function .onInit\n  Call LibraryOnInit\n"
        "\"@CPACK_NSIS_PACKAGE_NAME@ is already installed. $\\n$\\nDo you want to uninstall the old version before installing the new one?\"|\"\${PELLIX_REPLACE_QUESTION}\"")
    string(REPLACE "|" ";" hook "${hook}")
    list(GET hook 0 anchor)
    list(GET hook 1 replacement)
    string(FIND "${nsis_template}" "${anchor}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "CPack's NSIS template has no \"${anchor}\" to add the library page at")
    endif()
    string(REPLACE "${anchor}" "${replacement}" nsis_template "${nsis_template}")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/nsis/NSIS.template.in.new "${nsis_template}")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/nsis/NSIS.template.in.new ${CMAKE_CURRENT_BINARY_DIR}/nsis/NSIS.template.in COPYONLY)
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_BINARY_DIR}/nsis)
set(CPACK_NSIS_DEFINES "
  !define PELLIX_MACHINE ${windows_machine}
  !define PELLIX_BITS ${windows_bits}
  !define PELLIX_OTHER_INSTALLER pellix-control-panel-${PROJECT_VERSION}-${other_arch}.exe
  !define PELLIX_REGISTRY_KEY '${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}'")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "Call LibraryPlace\n  Call RemovePriorUninstaller")

if(BUILD_TESTING)
    # The folder the installer and the .zip carry, staged and read with objdump.
    add_test(NAME packaging_windows_folder
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                     -DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/folder-test -DOBJDUMP=${CMAKE_OBJDUMP}
                     -P ${CMAKE_CURRENT_LIST_DIR}/CheckFolder.cmake)
endif()
