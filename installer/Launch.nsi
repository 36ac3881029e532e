; The launcher's installer: Launch.exe in Program Files\<product>, the qx-launcher:// link, a
; Start-menu shortcut and an entry in the list of installed programs; and the uninstaller that
; takes all of it away again, with the launcher's own downloads in its directory.
; Its pages are in Korean, or in English where the system's display language is not Korean.
; Built by CMake (target "installer") with:
;   PRODUCT PUBLISHER VERSION VERSION4 LAUNCH_EXE ICON SIDE_PICTURE OUTFILE [SIGN_COMMAND]
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
; Common Controls 6 through the manifest: comctl32 is then bound side by side, never looked for in
; the folder the installer was started from.
XPStyle on
; The DLLs that the system loads by name into the installer (and the uninstaller) before its own
; start-up restricts the DLL search (the theme library, on the first window message), and those it
; preloads afterwards: the manifest redirects each to System32, so one planted in the folder the
; installer was started from (Downloads) is never loaded, whoever asks for it and when.
!macro SystemDll name
  ManifestAppendCustomString "/assembly" '<file name="${name}.dll" loadFrom="%SystemRoot%\system32\${name}.dll"/>'
!macroend
!insertmacro SystemDll uxtheme
!insertmacro SystemDll userenv
!insertmacro SystemDll setupapi
!insertmacro SystemDll apphelp
!insertmacro SystemDll propsys
!insertmacro SystemDll dwmapi
!insertmacro SystemDll cryptbase
!insertmacro SystemDll oleacc
!insertmacro SystemDll clbcatq
!insertmacro SystemDll ntmarta
!insertmacro SystemDll shfolder
; No file times in the installer, so that the same inputs give the same bytes.
SetDateSave off

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade without /D= goes where the last install went.
InstallDirRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT} ${VERSION}"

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
!include "MUI2.nsh"

!define LINK_KEY "Software\Classes\qx-launcher"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The launcher's own subkey of the product's key, which another program of the product may share.
!define PRODUCT_KEY "Software\${PRODUCT}"
!define MEMORY_KEY "${PRODUCT_KEY}\Launcher memory"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${SIDE_PICTURE}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${SIDE_PICTURE}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$(FinishText)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Launch.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the default.
!insertmacro MUI_LANGUAGE "Korean"
!insertmacro MUI_LANGUAGE "English"

LangString FinishText ${LANG_KOREAN} "${PRODUCT} 설치를 마쳤습니다.$\r$\n$\r$\n시작 메뉴의 ${PRODUCT} 또는 웹 페이지의 게임 시작 링크로 실행할 수 있습니다."
LangString FinishText ${LANG_ENGLISH} "${PRODUCT} is installed.$\r$\n$\r$\nStart it from ${PRODUCT} in the Start menu, or from a game's link on a web page."
LangString DriveRoot ${LANG_KOREAN} "드라이브가 아닌 ${PRODUCT} 전용 폴더를 선택해 주세요."
LangString DriveRoot ${LANG_ENGLISH} "Choose a folder of its own for ${PRODUCT}, not a drive."
LangString RightsNotSet ${LANG_KOREAN} "$INSTDIR 폴더의 권한을 설정할 수 없습니다."
LangString RightsNotSet ${LANG_ENGLISH} "The rights of $INSTDIR cannot be set."

; Korean pages on a Korean system, English ones everywhere else.
!macro PickLanguage
  System::Call 'kernel32::GetUserDefaultUILanguage() h .r0'
  IntOp $0 $0 & 0x3FF  ; the primary language
  ${If} $0 = 0x12
    StrCpy $LANGUAGE ${LANG_KOREAN}
  ${Else}
    StrCpy $LANGUAGE ${LANG_ENGLISH}
  ${EndIf}
!macroend
Function .onInit
  !insertmacro PickLanguage
FunctionEnd
Function un.onInit
  !insertmacro PickLanguage
FunctionEnd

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

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Launch.exe" "" "$INSTDIR\Launch.exe" 0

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
    Abort "$(DriveRoot)"
  ${EndIf}
  StrLen $0 "$PROGRAMFILES64\"
  StrCpy $1 "$INSTDIR" $0
  ${If} $1 == "$PROGRAMFILES64\"  ; compared without case
    Return
  ${EndIf}
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GRGX;;;BU)", i 1, *p .r2, p 0) i .r3'
  ${If} $3 == 0
    Abort "$(RightsNotSet)"
  ${EndIf}
  ; DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION
  System::Call 'advapi32::SetFileSecurityW(w "$INSTDIR", i 0x80000004, p r2) i .r3'
  System::Call 'kernel32::LocalFree(p r2)'
  ${If} $3 == 0
    Abort "$(RightsNotSet)"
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
  ; keeps it. The product's key goes only when nothing else is left in it.
  DeleteRegKey HKLM "${MEMORY_KEY}"
  DeleteRegKey /ifempty HKLM "${PRODUCT_KEY}"
SectionEnd
