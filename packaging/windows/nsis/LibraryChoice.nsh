; The device library the installer puts beside the program: our simulator, a
; vendor's V57API.dll chosen on a page of its own (/LIBRARY=PATH on a silent
; install, /LIBRARY=simulator for ours), or, with no choice made, the library
; the folder already holds when it is not our simulator: an upgrade, repair or
; reinstall never puts the simulator over a vendor's library.
;
; A chosen DLL is checked by reading its PE headers from the file (the
; installer never loads a foreign DLL): a DLL, of this installer's
; architecture, exporting the three entry points by name. Ours also exports
; PellixSim_Identity. A library the folder holds is kept only when it passes
; the same check: one that does not (the other architecture's, most likely,
; from the other package's installation) stops the installer before anything
; changes, unless a library is chosen, since the program could not start
; beside it.
;
; The x64 and x86 packages share one registration: a computer has one Pellix
; Control Panel, and installing the other architecture's package replaces it.
;
; Included by the NSIS template (Windows.cmake), which defines PELLIX_MACHINE
; (0x8664 or 0x14c), PELLIX_BITS, PELLIX_OTHER_INSTALLER and
; PELLIX_REGISTRY_KEY, calls LibraryOnInit first in .onInit, LibraryPlace and
; RemovePriorUninstaller after the files, shows LibraryFolderPage as its
; folder page and asks PELLIX_REPLACE_QUESTION before it removes an earlier
; installation.

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include nsDialogs.nsh

; Written to %TEMP%: a stopped installation changes nothing else.
!define PELLIX_LOG "pellix-control-panel-install.log"
!define PELLIX_REPLACE_HINT "To replace it, start this installer with /LIBRARY= naming a ${PELLIX_BITS}-bit V57API.dll, or /LIBRARY=simulator."
!define PELLIX_REPLACE_QUESTION "Pellix Control Panel is already installed in $PriorFolder.$\n$\nA computer has one, 32-bit or 64-bit: this ${PELLIX_BITS}-bit one takes the place of the one installed, whichever it is. Uninstall that one first?"

Var LibraryChoice ; "simulator", "vendor", "keep", or "" (none made: keep a foreign one)
Var LibraryPath   ; the vendor's DLL, for "vendor"
Var KeptLibrary   ; a copy of the foreign library the folder held, or ""
Var KeptFrom      ; where that library was
Var PriorFolder   ; the registered installation's folder, or ""

; CPack's folder page, which also looks at the library of the folder chosen.
!macro LibraryFolderPage
  !define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will install the ${PELLIX_BITS}-bit Pellix Control Panel, for a ${PELLIX_BITS}-bit V57API.dll, in the following folder. It replaces a Pellix Control Panel installed before, 32-bit or 64-bit. To install in a different folder, click Browse and select another folder. Click Next to continue."
  !define MUI_PAGE_CUSTOMFUNCTION_LEAVE LibraryFolderLeave
  !insertmacro MUI_PAGE_DIRECTORY
!macroend

; CheckDeviceLibrary: $PePath in; $PeError out ("" for a device library of
; this architecture) and $PeOurs (1 for our simulator).
Var PePath
Var PeError
Var PeOurs
Var PeH
Var PeB0
Var PeB1
Var PeB2
Var PeB3
Var PeT
Var PeNt
Var PeOpt
Var PeMachine
Var PeSections
Var PeSectionTable
Var PeRva
Var PeOffset
Var PeNames
Var PeNameTable
Var PeName
Var PeI
Var PeJ
Var PeS
Var PeVA
Var PeVSize
Var PeRaw
Var PeRawSize
Var PeHasInitialise
Var PeHasUpdate
Var PeHasClose

; Little-endian words of the open file, at a file offset.
!macro PeWord OFFSET VAR
  FileSeek $PeH ${OFFSET} SET
  FileReadByte $PeH $PeB0
  FileReadByte $PeH $PeB1
  IntOp $PeB1 $PeB1 << 8
  IntOp ${VAR} $PeB0 | $PeB1
!macroend

!macro PeDword OFFSET VAR
  FileSeek $PeH ${OFFSET} SET
  FileReadByte $PeH $PeB0
  FileReadByte $PeH $PeB1
  FileReadByte $PeH $PeB2
  FileReadByte $PeH $PeB3
  IntOp $PeB1 $PeB1 << 8
  IntOp $PeB2 $PeB2 << 16
  IntOp $PeB3 $PeB3 << 24
  IntOp ${VAR} $PeB0 | $PeB1
  IntOp ${VAR} ${VAR} | $PeB2
  IntOp ${VAR} ${VAR} | $PeB3
!macroend

; $PeRva to $PeOffset through the section table; -1 where no section holds it.
Function PeOffsetOf
  StrCpy $PeOffset -1
  ${For} $PeJ 1 $PeSections
    IntOp $PeS $PeJ - 1
    IntOp $PeS $PeS * 40
    IntOp $PeS $PeS + $PeSectionTable
    IntOp $PeT $PeS + 8
    !insertmacro PeDword $PeT $PeVSize
    IntOp $PeT $PeS + 12
    !insertmacro PeDword $PeT $PeVA
    IntOp $PeT $PeS + 16
    !insertmacro PeDword $PeT $PeRawSize
    IntOp $PeT $PeS + 20
    !insertmacro PeDword $PeT $PeRaw
    ${If} $PeRawSize > $PeVSize
      StrCpy $PeVSize $PeRawSize
    ${EndIf}
    IntOp $PeT $PeVA + $PeVSize
    ${If} $PeRva >= $PeVA
    ${AndIf} $PeRva < $PeT
      IntOp $PeOffset $PeRva - $PeVA
      IntOp $PeOffset $PeOffset + $PeRaw
      ${ExitFor}
    ${EndIf}
  ${Next}
FunctionEnd

; The NUL-terminated name at $PeOffset (names longer than 64 are cut).
Function PeNameAt
  StrCpy $PeName ""
  FileSeek $PeH $PeOffset SET
  ${For} $PeJ 1 64
    FileReadByte $PeH $PeB0
    ${If} $PeB0 = 0
      ${ExitFor}
    ${EndIf}
    IntFmt $PeT "%c" $PeB0
    StrCpy $PeName "$PeName$PeT"
  ${Next}
FunctionEnd

Function PeRead
  StrCpy $PeError "$PePath is not a Windows DLL."
  !insertmacro PeWord 0 $PeT
  ${If} $PeT <> 0x5A4D ; "MZ"
    Return
  ${EndIf}
  !insertmacro PeDword 0x3C $PeNt
  !insertmacro PeDword $PeNt $PeT
  ${If} $PeT <> 0x4550 ; "PE\0\0"
    Return
  ${EndIf}
  IntOp $PeT $PeNt + 4
  !insertmacro PeWord $PeT $PeMachine
  IntOp $PeT $PeNt + 6
  !insertmacro PeWord $PeT $PeSections
  IntOp $PeT $PeNt + 20
  !insertmacro PeWord $PeT $PeSectionTable
  IntOp $PeOpt $PeNt + 24
  IntOp $PeSectionTable $PeSectionTable + $PeOpt
  IntOp $PeT $PeNt + 22
  !insertmacro PeWord $PeT $PeT
  IntOp $PeT $PeT & 0x2000 ; IMAGE_FILE_DLL
  ${If} $PeT = 0
    StrCpy $PeError "$PePath is a program, not a DLL."
    Return
  ${EndIf}
  ; Read whatever the architecture: our simulator of either is known as ours.
  Call PeReadExports
  ${If} $PeMachine <> ${PELLIX_MACHINE}
    ${If} $PeMachine = 0x14c
      StrCpy $PeError "$PePath is a 32-bit DLL, and this installer is for a 64-bit one.$\r$\nInstall ${PELLIX_OTHER_INSTALLER} to use it."
    ${ElseIf} $PeMachine = 0x8664
      StrCpy $PeError "$PePath is a 64-bit DLL, and this installer is for a 32-bit one.$\r$\nInstall ${PELLIX_OTHER_INSTALLER} to use it."
    ${Else}
      StrCpy $PeError "$PePath is a DLL for another kind of processor."
    ${EndIf}
  ${ElseIf} $PeHasInitialise = 0
    StrCpy $PeError "$PePath does not export PXV57_Initialise: it is not a V57API device library."
  ${ElseIf} $PeHasUpdate = 0
    StrCpy $PeError "$PePath does not export PXV57_UpdateEx: it is not a V57API device library."
  ${ElseIf} $PeHasClose = 0
    StrCpy $PeError "$PePath does not export PXV57_Close: it is not a V57API device library."
  ${Else}
    StrCpy $PeError ""
  ${EndIf}
FunctionEnd

; The names the open DLL exports, into $PeHasInitialise, $PeHasUpdate,
; $PeHasClose and $PeOurs.
Function PeReadExports
  StrCpy $PeHasInitialise 0
  StrCpy $PeHasUpdate 0
  StrCpy $PeHasClose 0
  StrCpy $PeNames 0
  ; The export table's entry among the optional header's data directories.
  !insertmacro PeWord $PeOpt $PeT
  ${If} $PeT = 0x20b ; PE32+
    IntOp $PeT $PeOpt + 112
  ${ElseIf} $PeT = 0x10b ; PE32
    IntOp $PeT $PeOpt + 96
  ${Else}
    Return
  ${EndIf}
  !insertmacro PeDword $PeT $PeRva
  ${If} $PeRva <> 0
    Call PeOffsetOf
    ${If} $PeOffset >= 0
      IntOp $PeT $PeOffset + 24
      !insertmacro PeDword $PeT $PeNames
      IntOp $PeT $PeOffset + 32
      !insertmacro PeDword $PeT $PeRva
      Call PeOffsetOf
      StrCpy $PeNameTable $PeOffset
      ; A damaged table ends the reading, not the installer.
      ${If} $PeNameTable < 0
      ${OrIf} $PeNames > 4096
        StrCpy $PeNames 0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${For} $PeI 1 $PeNames
    IntOp $PeT $PeI - 1
    IntOp $PeT $PeT * 4
    IntOp $PeT $PeT + $PeNameTable
    !insertmacro PeDword $PeT $PeRva
    Call PeOffsetOf
    ${If} $PeOffset >= 0
      Call PeNameAt
      ${If} $PeName S== "PXV57_Initialise"
        StrCpy $PeHasInitialise 1
      ${ElseIf} $PeName S== "PXV57_UpdateEx"
        StrCpy $PeHasUpdate 1
      ${ElseIf} $PeName S== "PXV57_Close"
        StrCpy $PeHasClose 1
      ${ElseIf} $PeName S== "PellixSim_Identity"
        StrCpy $PeOurs 1
      ${EndIf}
    ${EndIf}
  ${Next}
FunctionEnd

Function CheckDeviceLibrary
  StrCpy $PeOurs 0
  ${IfNot} ${FileExists} "$PePath"
    StrCpy $PeError "$PePath does not exist."
    Return
  ${EndIf}
  ClearErrors
  FileOpen $PeH "$PePath" r
  ${If} ${Errors}
    StrCpy $PeError "$PePath cannot be read."
    Return
  ${EndIf}
  Call PeRead
  FileClose $PeH
FunctionEnd

; Looks at FOLDER\V57API.dll. Our simulator, of either architecture, is left
; for this package's own to replace, as on a fresh install. Any other library
; is kept (a copy; the first one found wins) when it passes the check, and
; otherwise $PeError says why it cannot be: it is never placed beside the
; program.
Function KeepForeignLibrary
  Exch $0
  StrCpy $PePath "$0\V57API.dll"
  StrCpy $PeError ""
  ${If} ${FileExists} "$PePath"
    Call CheckDeviceLibrary
    ${If} $PeOurs = 1
      StrCpy $PeError ""
    ${ElseIf} $PeError == ""
    ${AndIf} $KeptLibrary == ""
      CreateDirectory "$PLUGINSDIR\kept"
      ClearErrors
      CopyFiles /SILENT /FILESONLY "$PePath" "$PLUGINSDIR\kept\V57API.dll"
      ${IfNot} ${Errors}
        StrCpy $KeptLibrary "$PLUGINSDIR\kept\V57API.dll"
        StrCpy $KeptFrom "$PePath"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

; $PeError out: why FOLDER's library stops the installation, or "". A library
; that cannot be kept stops it only while none has been chosen: a chosen one
; takes its place.
Function CheckFolderLibrary
  Exch $0
  Push $0
  Call KeepForeignLibrary
  ${If} $LibraryChoice != ""
    StrCpy $PeError ""
  ${ElseIf} $PeError != ""
    StrCpy $PeError "The folder $0 holds a V57API.dll this installer cannot keep:$\r$\n$PeError"
  ${EndIf}
  Pop $0
FunctionEnd

; Appends MESSAGE, as one line, to %TEMP%'s log: what a silent installation
; did, or why it stopped, is read there.
Function LogLine
  Exch $0
  Push $1
  ${WordReplace} "$0" "$\r$\n" " " "+" $0
  ClearErrors
  FileOpen $1 "$TEMP\${PELLIX_LOG}" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END
    FileWrite $1 "$EXEFILE: $0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Ends the installer, which has changed nothing yet, with MESSAGE (logged;
; shown unless silent) and exit code 2.
Function StopInstaller
  Exch $0
  Push $0
  Call LogLine
  MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
  SetErrorLevel 2
  Quit
FunctionEnd

; Before anything changes: stops the installer where FOLDER's library could
; neither be kept nor replaced by one chosen.
Function StopOnFolderLibrary
  Call CheckFolderLibrary
  ${If} $PeError != ""
    Push "$PeError$\r$\nNothing has been changed. ${PELLIX_REPLACE_HINT}"
    Call StopInstaller
  ${EndIf}
FunctionEnd

; A relative $LibraryPath is relative to where the installer was started, not
; to the folder it installs into. One whose folder is missing stays as it is,
; for the message that it does not exist.
Function LibraryPathInFull
  ClearErrors
  GetFullPathName $PeT $LibraryPath
  ${IfNot} ${Errors}
  ${AndIf} $PeT != ""
    StrCpy $LibraryPath $PeT
  ${EndIf}
FunctionEnd

; /LIBRARY=simulator or /LIBRARY=PATH, refused when PATH fails the check.
Function LibraryFromCommandLine
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LIBRARY=" $LibraryPath
  ${If} ${Errors}
    Return
  ${EndIf}
  ${If} $LibraryPath == "simulator"
    StrCpy $LibraryChoice "simulator"
    Return
  ${EndIf}
  Call LibraryPathInFull
  StrCpy $PePath $LibraryPath
  Call CheckDeviceLibrary
  ${If} $PeError != ""
    Push $PeError
    Call StopInstaller
  ${EndIf}
  StrCpy $LibraryChoice "vendor"
FunctionEnd

; $PriorFolder: the folder of the installation registered under our key, of
; either architecture (both installers are 32-bit programs and share the key),
; or "".
Function FindPriorFolder
  ReadRegStr $0 HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PELLIX_REGISTRY_KEY}" "UninstallString"
  StrCpy $PriorFolder ""
  ${If} $0 != ""
    StrCpy $1 $0 1
    ${If} $1 == '"'
      StrCpy $0 $0 "" 1
    ${EndIf}
    StrCpy $1 $0 1 -1
    ${If} $1 == '"'
      StrCpy $0 $0 -1
    ${EndIf}
    ${GetParent} $0 $PriorFolder
  ${EndIf}
FunctionEnd

Function LibraryOnInit
  InitPluginsDir
  StrCpy $LibraryChoice ""
  StrCpy $KeptLibrary ""
  Call LibraryFromCommandLine
  ; The earlier installation's uninstaller runs next and takes its folder's
  ; V57API.dll with it: a vendor's is kept first, or stops the installer while
  ; nothing has changed. A silent installation knows its folder now (/D=);
  ; the folder page checks the one chosen there.
  Call FindPriorFolder
  ${If} $PriorFolder != ""
    Push $PriorFolder
    Call StopOnFolderLibrary
  ${EndIf}
  ${If} ${Silent}
    Push $INSTDIR
    Call StopOnFolderLibrary
  ${EndIf}
FunctionEnd

; The folder page's own check, in place of the one a silent installation
; makes at its start: the page stays for another folder.
Function LibraryFolderLeave
  Push $INSTDIR
  Call CheckFolderLibrary
  ${If} $PeError != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$PeError$\r$\nChoose another folder. ${PELLIX_REPLACE_HINT}"
    Abort
  ${EndIf}
FunctionEnd

Function LibraryPlace
  ${If} $LibraryChoice == "vendor"
    ClearErrors
    CopyFiles /SILENT /FILESONLY "$LibraryPath" "$INSTDIR\V57API.dll"
    ${If} ${Errors}
      MessageBox MB_OK|MB_ICONSTOP "$LibraryPath could not be copied to $INSTDIR." /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
    StrCpy $0 "Device library: $LibraryPath"
  ${ElseIf} $LibraryChoice != "simulator"
  ${AndIf} $KeptLibrary != ""
    CopyFiles /SILENT /FILESONLY "$KeptLibrary" "$INSTDIR\V57API.dll"
    StrCpy $0 "Device library: kept $KeptFrom"
  ${Else}
    StrCpy $0 "Device library: the simulator"
  ${EndIf}
  DetailPrint $0
  Push $0
  Call LogLine
FunctionEnd

; The earlier installation's uninstaller ran in its own folder, where it
; cannot remove itself: once it has removed that installation, it goes too,
; and so does the folder. Left there, it would remove this installation's
; registration and Start-menu entries, which have the same names.
Function RemovePriorUninstaller
  ${If} $PriorFolder != ""
  ${AndIf} $PriorFolder != $INSTDIR
  ${AndIfNot} ${FileExists} "$PriorFolder\pellix-control-panel.exe"
    Delete "$PriorFolder\Uninstall.exe"
    RMDir "$PriorFolder"
  ${EndIf}
FunctionEnd

; The page: the simulator, the vendor's DLL (a file chooser), or the library
; the folder holds.
Var PageSimulator
Var PageVendor
Var PageVendorPath
Var PageKeep

Function LibraryPage
  !insertmacro MUI_HEADER_TEXT "Device library" "Choose the V57API.dll the program drives stimulators through."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "The program reaches stimulators only through a device library, V57API.dll, in its folder. Which one should be there?"
  Pop $0
  ${NSD_CreateRadioButton} 0 28u 100% 12u "&Our simulator: simulated stimulators for demonstration and training, no hardware"
  Pop $PageSimulator
  ${NSD_CreateRadioButton} 0 44u 100% 12u "The &vendor's V57API.dll (${PELLIX_BITS}-bit), to drive real stimulators:"
  Pop $PageVendor
  ${NSD_CreateFileRequest} 12u 58u -66u 13u "$LibraryPath"
  Pop $PageVendorPath
  ${NSD_CreateBrowseButton} -50u 57u 50u 15u "&Browse..."
  Pop $0
  ${NSD_OnClick} $0 LibraryPageBrowse
  StrCpy $PageKeep ""
  ${If} $KeptLibrary != ""
    ${NSD_CreateRadioButton} 0 78u 100% 24u "&Keep the device library the folder holds, which is not our simulator:$\r$\n$KeptFrom"
    Pop $PageKeep
  ${EndIf}
  ${If} $LibraryChoice == "vendor"
    ${NSD_Check} $PageVendor
  ${ElseIf} $LibraryChoice == "simulator"
  ${OrIf} $PageKeep == ""
    ${NSD_Check} $PageSimulator
  ${Else}
    ${NSD_Check} $PageKeep
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function LibraryPageBrowse
  ${NSD_GetText} $PageVendorPath $0
  nsDialogs::SelectFileDialog open "$0" "V57API.dll|V57API.dll|DLL files (*.dll)|*.dll"
  Pop $0
  ${If} $0 != ""
    ${NSD_SetText} $PageVendorPath $0
    ${NSD_Check} $PageVendor
    ${NSD_Uncheck} $PageSimulator
    ${If} $PageKeep != ""
      ${NSD_Uncheck} $PageKeep
    ${EndIf}
  ${EndIf}
FunctionEnd

Function LibraryPageLeave
  ${NSD_GetState} $PageSimulator $0
  ${If} $0 = ${BST_CHECKED}
    StrCpy $LibraryChoice "simulator"
    Return
  ${EndIf}
  ${If} $PageKeep != ""
    ${NSD_GetState} $PageKeep $0
    ${If} $0 = ${BST_CHECKED}
      StrCpy $LibraryChoice "keep"
      Return
    ${EndIf}
  ${EndIf}
  ${NSD_GetText} $PageVendorPath $LibraryPath
  Call LibraryPathInFull
  StrCpy $PePath $LibraryPath
  Call CheckDeviceLibrary
  ${If} $PeError != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$PeError"
    Abort
  ${EndIf}
  ${If} $LibraryPath == "$INSTDIR\V57API.dll"
    ; The files are about to replace it: keep it as the folder's own.
    Push $INSTDIR
    Call KeepForeignLibrary
    StrCpy $LibraryChoice "keep"
    Return
  ${EndIf}
  StrCpy $LibraryChoice "vendor"
FunctionEnd
