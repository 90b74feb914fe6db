; Installer of MERIDAN HEALTH LINK for Windows, made by scripts/windows-build with makensis.
; Per-user install (no administrator rights needed), so that the program's own update check can
; start it for the user who is logged in. The shortcuts start the program in the user's
; "meridan-link" folder, where config.ini, error_log.txt and local_hdc.db are kept, as on Linux.
;
; makensis -INPUTCHARSET UTF8 /DVERSION=2.2 /DAPPDIR=<runnable folder> /DFILES=<list.nsh>
;   /DOUTFILE=<installer.exe> [/DICON=<file.ico>] [/DPICTURES=<folder>] [/DSIGN=<command>]
;   meridan-link.nsi
; FILES lists what the uninstaller removes: a Delete line for every file of the runnable folder and
; an RMDir line for each of its subfolders, deepest first (scripts/windows-build writes it).
; PICTURES holds the logo and the contact picture (meridan1200.png, contact.png) that go into the
; user's folder, where the program looks for them; SIGN signs the uninstaller, given its path.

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
!define COMPANY "กองสาธารณสุข อบจ.เมริดาน"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MERIDAN HEALTH LINK"

Name "${APPNAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APPNAME}"
InstallDirRegKey HKCU "${UNINSTKEY}" "InstallLocation"
ShowInstDetails show

!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif
; The version resource needs four numbers.
!searchparse /noerrors "${VERSION}.0.0.0" "" V1 "." V2 "." V3 "." V4 "."
VIProductVersion "${V1}.${V2}.${V3}.${V4}"
VIFileVersion "${V1}.${V2}.${V3}.${V4}"
VIAddVersionKey "ProductName" "${APPNAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${APPNAME} ${VERSION} Setup"
VIAddVersionKey "LegalCopyright" "${COMPANY}"
!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"'
!endif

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
!ifdef PICTURES
  ; The login screen's logo and the contact picture; a unit's own pictures stay as they are.
  SetOverwrite off
  File "${PICTURES}\meridan1200.png"
  File "${PICTURES}\contact.png"
  SetOverwrite on
!endif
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
  Call un.remove_own_copy
SectionEnd

Function un.onUninstFailed
  Call un.remove_own_copy
FunctionEnd

; NSIS runs the uninstaller from a copy of itself in %TEMP%\~nsuN.tmp (so that uninstall.exe can be
; deleted) and leaves that copy to be deleted at the next restart, which Wine never has and a
; Windows computer may not have for weeks: every uninstall and update left one behind. A hidden
; cmd removes the folder once the copy has ended (it gives up after a minute), then its own
; script, which lies beside the folder: a script inside it would keep it from going.
Function un.remove_own_copy
  StrCmp $EXEDIR $INSTDIR done
  StrLen $2 "$TEMP\"
  StrCpy $0 $EXEDIR $2
  StrCmp $0 "$TEMP\" 0 done
  StrCpy $0 $EXEDIR 4 $2
  StrCmp $0 "~nsu" 0 done
  StrCpy $3 "$EXEDIR.remove.cmd"
  ; The error flag may still be set by a folder that stayed (a chosen folder with the user's files).
  ClearErrors
  FileOpen $1 $3 w
  IfErrors done
  FileWrite $1 "@echo off$\r$\nset n=0$\r$\n:again$\r$\n"
  FileWrite $1 'rmdir /s /q "$EXEDIR" 2>nul$\r$\n'
  FileWrite $1 'if not exist "$EXEDIR" goto end$\r$\n'
  FileWrite $1 "set /a n+=1$\r$\nif %n% geq 60 goto end$\r$\n"
  FileWrite $1 "ping -n 2 127.0.0.1 >nul$\r$\ngoto again$\r$\n:end$\r$\n"
  FileWrite $1 'del "%~f0"$\r$\n'
  FileClose $1
  SetOutPath $TEMP
  ExecShell "" '"$SYSDIR\cmd.exe"' '/d /c "$3"' SW_HIDE
  done:
FunctionEnd
