; The per-user installer of Orvane: no administrator rights, everything under the user's own
; folders and HKEY_CURRENT_USER. Built by the Windows build (app/installer/CMakeLists.txt), which
; passes VERSION, OUTFILE, ICON, ORVANE_EXE and GLORN_EXE on the makensis command line.
;
; Switches besides NSIS's own /S (silent) and /D=folder:
;   /P  passive: a progress window only, no page that asks anything;
;   /R  start Orvane again once the files are in place.
; The updater runs a downloaded installer with " /P /R".

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Orvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "CompanyName" "${PRODUCT}"
VIAddVersionKey "LegalCopyright" ""

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

Var passive
Var restart

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\orvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/R" $1
  ${IfNot} ${Errors}
    StrCpy $restart 1
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $passive == 1
    Abort
  ${EndIf}
FunctionEnd

; A running Orvane holds its files open; it keeps nothing unsaved in memory (every change is
; written when it happens), so it is ended rather than asked. Only this user's processes can be
; ended without administrator rights. Then wait, with a deadline, until the program file can be
; replaced.
!macro CloseOrvane un
Function ${un}CloseOrvane
  nsExec::Exec 'taskkill.exe /F /IM orvane.exe'
  Pop $0
  StrCpy $1 0
  ${DoUntil} $1 >= 100
    ClearErrors
    ${IfNot} ${FileExists} "$INSTDIR\orvane.exe"
      ${Break}
    ${EndIf}
    FileOpen $2 "$INSTDIR\orvane.exe" a
    ${IfNot} ${Errors}
      FileClose $2
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro CloseOrvane ""
!insertmacro CloseOrvane "un."

Section "Orvane" main
  SectionIn RO
  Call CloseOrvane
  SetOutPath "$INSTDIR"
  File "/oname=orvane.exe" "${ORVANE_EXE}"
  File "/oname=glorn.exe" "${GLORN_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The program folder on the user's search path, so that scripts can run `glorn` by name.
  ExecWait '"$INSTDIR\orvane.exe" --install-hook'

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\orvane.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\orvane.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $restart == 1
    Exec '"$INSTDIR\orvane.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; The user's settings and data (the roaming app.orvane folder) stay: removing the program is not
; removing what the user made with it.
Section "Uninstall"
  Call un.CloseOrvane
  ExecWait '"$INSTDIR\orvane.exe" --uninstall-hook'
  Delete "$INSTDIR\orvane.exe"
  Delete "$INSTDIR\glorn.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
