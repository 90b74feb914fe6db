; Installer of MERIDAN HEALTH LINK for Windows, made by scripts/windows-build with makensis.
; Per-user install (no administrator rights needed), so that the program's own update check can
; start it for the user who is logged in. The shortcuts start the program in the user's
; "meridan-link" folder, where config.ini, error_log.txt and local_hdc.db are kept, as on Linux.
;
; makensis /DVERSION=2.2 /DAPPDIR=<runnable folder> /DFILES=<list.nsh> /DOUTFILE=<installer.exe>
;   meridan-link.nsi
; FILES lists what the uninstaller removes: a Delete line for every file of the runnable folder and
; an RMDir line for each of its subfolders, deepest first (scripts/windows-build writes it).

; The program is x64 only, and so is its installer: a 32-bit one needs WOW64, which a Wine without
; its 32-bit half (Debian's wine64 alone) does not have.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef FILES
  !error "FILES is not defined"
!endif

!define APPNAME "MERIDAN HEALTH LINK"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MERIDAN HEALTH LINK"

Name "${APPNAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APPNAME}"
InstallDirRegKey HKCU "${UNINSTKEY}" "InstallLocation"
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Program"
  SetShellVarContext current
  ; The update check starts the installer and then ends the program, which may take a moment;
  ; while a copy still runs from this folder its DLLs cannot be replaced. Wait for it, then ask.
  StrCpy $1 0
  wait_for_program:
    IfFileExists "$INSTDIR\Qt6Core.dll" 0 program_ended
    ClearErrors
    FileOpen $0 "$INSTDIR\Qt6Core.dll" a
    IfErrors 0 program_ended_close
    IntOp $1 $1 + 1
    IntCmp $1 60 ask_to_close
    Sleep 500
    Goto wait_for_program
  ask_to_close:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${APPNAME} is still running from $INSTDIR.$\r$\nClose it, then press Retry." \
      /SD IDCANCEL IDRETRY retry_wait
    Abort "${APPNAME} is still running; nothing was changed."
  retry_wait:
    StrCpy $1 0
    Goto wait_for_program
  program_ended_close:
    FileClose $0
  program_ended:
  ; An update replaces the program files; the user's data folder is left alone.
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\sqldrivers"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\imageformats"
  SetOutPath "$INSTDIR"
  File /r "${APPDIR}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$PROFILE\meridan-link"
  SetOutPath "$PROFILE\meridan-link"
  CreateShortcut "$DESKTOP\${APPNAME}.lnk" "$INSTDIR\meridan-link.exe"
  CreateDirectory "$SMPROGRAMS\${APPNAME}"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk" "$INSTDIR\meridan-link.exe"

  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$DESKTOP\${APPNAME}.lnk"
  Delete "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk"
  RMDir "$SMPROGRAMS\${APPNAME}"
  ; Only what was installed: the folder may be one the user chose, with files of the user's own,
  ; which stay, and so does the folder then.
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTKEY}"
SectionEnd
