; The launcher's installer: Launch.exe in Program Files\<product>, the qx-launcher:// link, a
; Start-menu shortcut and an entry in the list of installed programs; and the uninstaller that
; takes all of it away again, with the launcher's own downloads in its directory.
; Built by CMake (target "installer") with:
;   PRODUCT PUBLISHER VERSION VERSION4 LAUNCH_EXE OUTFILE [SIGN_COMMAND]
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
; Common Controls 6 through the manifest: comctl32 is then bound side by side, never looked for in
; the folder the installer was started from.
XPStyle on
; No file times in the installer, so that the same inputs give the same bytes.
SetDateSave off

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade without /D= goes where the last install went.
InstallDirRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!ifdef SIGN_COMMAND
; Both the installer and the uninstaller it carries are signed.
!finalize '${SIGN_COMMAND} "%1"'
!uninstfinalize '${SIGN_COMMAND} "%1"'
!endif

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define LINK_KEY "Software\Classes\qx-launcher"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define MEMORY_KEY "Software\${PRODUCT}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetRegView 64
  SetShellVarContext all
  ; Installing over an existing install replaces its files in place.
  SetOverwrite on
  SetOutPath "$INSTDIR"
  Call ProtectFolder
  File "/oname=Launch.exe" "${LAUNCH_EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The link scheme: qx-launcher://... starts the launcher with the whole link as its argument.
  WriteRegStr HKLM "${LINK_KEY}" "" "URL:qx-launcher"
  WriteRegStr HKLM "${LINK_KEY}" "URL Protocol" ""
  WriteRegStr HKLM "${LINK_KEY}\DefaultIcon" "" '"$INSTDIR\Launch.exe",0'
  WriteRegStr HKLM "${LINK_KEY}\shell\open\command" "" '"$INSTDIR\Launch.exe" "%1"'

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Launch.exe"

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\Launch.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; A folder outside Program Files inherits write access for every user from its parent, so any
; account could replace Patch.exe or put a DLL beside the elevated launcher. Such a folder gets the
; rights that Program Files gives: no inheritance, full control for Administrators and SYSTEM,
; read and execute for Users.
Function ProtectFolder
  StrLen $0 "$INSTDIR"
  ${If} $0 <= 3
    Abort "Choose a folder of its own for ${PRODUCT}, not a drive."
  ${EndIf}
  StrLen $0 "$PROGRAMFILES64\"
  StrCpy $1 "$INSTDIR" $0
  ${If} $1 == "$PROGRAMFILES64\"  ; compared without case
    Return
  ${EndIf}
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GRGX;;;BU)", i 1, *p .r2, p 0) i .r3'
  ${If} $3 == 0
    Abort "The rights of $INSTDIR cannot be set."
  ${EndIf}
  ; DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION
  System::Call 'advapi32::SetFileSecurityW(w "$INSTDIR", i 0x80000004, p r2) i .r3'
  System::Call 'kernel32::LocalFree(p r2)'
  ${If} $3 == 0
    Abort "The rights of $INSTDIR cannot be set."
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  ; Only what the installer and the launcher put there; the directory goes only when empty.
  Delete "$INSTDIR\Launch.exe"
  Delete "$INSTDIR\Patch.exe"
  Delete "$INSTDIR\Patch.exe.part"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${LINK_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; What the launcher remembers of the lists it accepted; an upgrade (a new install over the old)
  ; keeps it.
  DeleteRegKey HKLM "${MEMORY_KEY}"
SectionEnd
