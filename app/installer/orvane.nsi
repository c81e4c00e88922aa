; The per-user installer of Orvane: no administrator rights, everything under the user's own
; folders and HKEY_CURRENT_USER. Built by the Windows build (app/installer/CMakeLists.txt), which
; passes VERSION, OUTFILE, ICON, ORVANE_EXE, GLORN_EXE, CLOSE_EXE and CHECK_EXE on the makensis
; command line.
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
; Where start with Windows is kept (the program writes and deletes its value itself).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The application's identifier (app/config): it names the data folders.
!define IDENTIFIER "app.orvane"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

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
  ; The installer's questions are answered by the program's own code (setup_check.cpp).
  InitPluginsDir
  File "/oname=$PLUGINSDIR\setup-check.exe" "${CHECK_EXE}"
  ; Without the runtime Orvane cannot show anything: say so before anything is asked. The
  ; runtime is looked for as the program looks for it, so that one found too old here is one
  ; the program would not take either. A silent or passive install (an update) goes on without
  ; a word, and Orvane says it when it starts.
  ${IfNot} ${Silent}
  ${AndIf} $passive != 1
    nsExec::Exec '"$PLUGINSDIR\setup-check.exe" runtime'
    Pop $0
    ${If} $0 == 1
      MessageBox MB_OK|MB_ICONEXCLAMATION "Orvane needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer, or is too old.$\r$\n$\r$\nOrvane is installed all the same. Install the runtime from ${WEBVIEW2_PAGE} and then start Orvane."
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $passive == 1
    Abort
  ${EndIf}
FunctionEnd

; A running Orvane holds its files open. It is asked to quit through its own one-instance window
; (which only a program of this user can do), so that it ends as by its tray's "Quit" and takes
; its tray icon with it; what still runs this folder's orvane.exe after a few seconds is ended by
; its process id. An orvane.exe of any other folder runs on. Then wait, with a deadline, until
; the program file can be replaced.
!macro CloseOrvane un
Function ${un}CloseOrvane
  InitPluginsDir
  File "/oname=$PLUGINSDIR\close-running.exe" "${CLOSE_EXE}"
  nsExec::Exec '"$PLUGINSDIR\close-running.exe" "$INSTDIR\orvane.exe"'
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

; Whether $R0 names another folder than $INSTDIR (1 or 0 in $R1), told by the two folders' identity
; on their volume, not by their names: a junction, a symbolic link, a subst drive or a share can
; name this very folder, whose files have just been written. Only a folder known to be another
; one counts; one that cannot be told apart stays as it is.
Function OtherFolder
  nsExec::Exec '"$PLUGINSDIR\setup-check.exe" other-folder "$R0" "$INSTDIR"'
  Pop $R1
  ${If} $R1 == 0
    StrCpy $R1 1
  ${Else}
    StrCpy $R1 0
  ${EndIf}
FunctionEnd

Section "Orvane" main
  SectionIn RO
  Call CloseOrvane
  SetOutPath "$INSTDIR"
  File "/oname=orvane.exe" "${ORVANE_EXE}"
  File "/oname=glorn.exe" "${GLORN_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The program folder on the user's search path, so that scripts can run `glorn` by name.
  ExecWait '"$INSTDIR\orvane.exe" --install-hook'

  ; One Orvane per user: the copy the uninstall entry names in another folder is uninstalled now,
  ; quietly, by its own uninstaller run in place (_?=, so that this waits for it). The user's data
  ; stays, as with every uninstall. The entry names this folder first: the copy then sees that
  ; Orvane stays installed, and leaves Claude Code's status line to this one. Start with Windows,
  ; which that copy's uninstaller takes away, moves here when it was on.
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 != ""
  ${AndIf} ${FileExists} "$R0\uninstall.exe"
    Call OtherFolder
    ${If} $R1 == 1
      ReadRegStr $R2 HKCU "${RUN_KEY}" "${PRODUCT}"
      WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
      ExecWait '"$R0\uninstall.exe" /S _?=$R0'
      Delete "$R0\uninstall.exe"
      RMDir "$R0"
      ${If} $R2 != ""
        ; Quoted, as the program writes it, so that a path with spaces names the right file.
        WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\orvane.exe"'
      ${EndIf}
    ${EndIf}
  ${EndIf}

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
; removing what the user made with it. The web view's profile and caches (the local app.orvane
; folder) are the program's own and go with it.
Section "Uninstall"
  Call un.CloseOrvane
  ExecWait '"$INSTDIR\orvane.exe" --uninstall-hook'
  Delete "$INSTDIR\orvane.exe"
  Delete "$INSTDIR\glorn.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}\EBWebView"
  RMDir "$LOCALAPPDATA\${IDENTIFIER}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
