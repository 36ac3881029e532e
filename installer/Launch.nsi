; The launcher's installer: Launch.exe in Program Files\<product>, the qx-launcher:// link, a
; Start-menu shortcut and an entry in the list of installed programs; and the uninstaller that
; takes all of it away again, with the launcher's own downloads in its directory.
; Its pages are in Korean, or in English where the system's display language is not Korean.
; Built by CMake (target "installer") with:
;   PRODUCT PUBLISHER VERSION VERSION4 LAUNCH_EXE FOLDERGUARD_EXE ICON SIDE_PICTURE OUTFILE [SIGN_COMMAND]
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
LangString SystemFolder ${LANG_KOREAN} "$INSTDIR 폴더는 Windows, Program Files, 사용자 프로필 같은 시스템 폴더이거나 그 안에 있습니다. ${PRODUCT} 전용 폴더를 선택해 주세요."
LangString SystemFolder ${LANG_ENGLISH} "$INSTDIR is a system folder (Windows, Program Files, a user's profile) or inside one. Choose a folder of its own for ${PRODUCT}."
LangString ForeignFolder ${LANG_KOREAN} "$INSTDIR 폴더는 관리자가 아닌 다른 계정의 것이고 비어 있지 않습니다. 새 폴더나 관리자 소유의 폴더를 선택해 주세요."
LangString ForeignFolder ${LANG_ENGLISH} "$INSTDIR belongs to another account than Administrators and is not empty. Choose a new folder, or one that Administrators own."
LangString UnsafeChain ${LANG_KOREAN} "$INSTDIR 폴더로 가는 길에 관리자가 아닌 계정이 바꾸거나 지울 수 있는 폴더가 있어 설치하지 않았습니다. Program Files 안이나, 관리자만 바꿀 수 있는 폴더 아래를 선택해 주세요."
LangString UnsafeChain ${LANG_ENGLISH} "A folder on the way to $INSTDIR can be changed, renamed or deleted by an account other than Administrators, so nothing was installed. Choose a folder inside Program Files, or below folders that only Administrators can change."
LangString LinkInside ${LANG_KOREAN} "$INSTDIR 폴더 안에 링크나 이름이 여럿인 파일이 있어 설치하지 않았습니다. 그것을 지우거나 새 폴더를 선택해 주세요."
LangString LinkInside ${LANG_ENGLISH} "$INSTDIR holds a link, or a file with more than one name, so nothing was installed. Remove it, or choose a new folder."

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

; `var` = the full path of `path`, with long names where it exists ("..", "." and 8.3 names resolved).
!macro FullPath var path
  System::Call 'kernel32::GetFullPathNameW(w "${path}", i ${NSIS_MAX_STRLEN}, w .s, p 0) i .r9'
  Pop ${var}
  ${If} $9 = 0
    StrCpy ${var} "${path}"
  ${EndIf}
  System::Call 'kernel32::GetLongPathNameW(w "${var}", w .s, i ${NSIS_MAX_STRLEN}) i .r9'
  Pop $8
  ${If} $9 <> 0
    StrCpy ${var} $8
  ${EndIf}
!macroend

; `var` without a trailing separator (but a drive's root keeps its own).
!macro Normalised var
  StrCpy $9 ${var} "" -1
  StrLen $8 ${var}
  ${If} $9 == "\"
  ${AndIf} $8 > 3
    StrCpy ${var} ${var} -1
  ${EndIf}
!macroend

Section "Install"
  SetRegView 64
  SetShellVarContext all
  ; Installing over an existing install replaces its files in place.
  SetOverwrite on
  Call CheckFolder
  Call PrepareFolder
  ; From here on the folder is named in one form, full and with long names, in every registration.
  !insertmacro FullPath $R0 "$INSTDIR"
  !insertmacro Normalised $R0
  StrCpy $INSTDIR $R0
  SetOutPath "$INSTDIR"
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

; $out = 1 when the normalised `path` is `folder` or inside it, compared whole and without case.
!macro IsInside path folder out
  !insertmacro FullPath $7 "${folder}"
  !insertmacro Normalised $7
  StrCpy ${out} 0
  ${If} ${path} == $7
    StrCpy ${out} 1
  ${Else}
    StrLen $6 "$7\"
    StrCpy $5 ${path} $6
    ${If} $5 == "$7\"
      StrCpy ${out} 1
    ${EndIf}
  ${EndIf}
!macroend

!macro Refuse text
  MessageBox MB_ICONSTOP "${text}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

!macro RefuseInside folder
  ${If} "${folder}" != ""
    !insertmacro IsInside $R0 "${folder}" $2
    ${If} $2 = 1
      !insertmacro Refuse "$(SystemFolder)"
    ${EndIf}
  ${EndIf}
!macroend

!macro RefuseEqual folder
  ${If} "${folder}" != ""
    !insertmacro FullPath $7 "${folder}"
    !insertmacro Normalised $7
    ${If} $R0 == $7
      !insertmacro Refuse "$(SystemFolder)"
    ${EndIf}
  ${EndIf}
!macroend

; Refuses, before anything is written, a folder that is no place of its own for the launcher (which
; runs as administrator and answers every qx-launcher:// link): a drive's root, a system folder
; (Windows and everything in it, Program Files or Common Files themselves, ProgramData, the folder
; of users' profiles and everything in it). Paths are compared whole and normalised (full, long
; names, no trailing separator), never as bare string prefixes. Who may change the folders on the
; way is PrepareFolder's to judge.
Function CheckFolder
  !insertmacro FullPath $R0 "$INSTDIR"
  !insertmacro Normalised $R0
  StrLen $0 $R0
  ${If} $0 <= 3
    !insertmacro Refuse "$(DriveRoot)"
  ${EndIf}
  !insertmacro RefuseInside "$WINDIR"
  !insertmacro RefuseEqual "$PROGRAMFILES32"
  !insertmacro RefuseEqual "$PROGRAMFILES64"
  !insertmacro RefuseEqual "$COMMONFILES32"
  !insertmacro RefuseEqual "$COMMONFILES64"
  !insertmacro RefuseEqual "$APPDATA" ; ProgramData, for all users
  ReadRegStr $1 HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList" "ProfilesDirectory"
  ExpandEnvStrings $1 $1
  ${If} $1 != ""
    !insertmacro RefuseInside "$1"
  ${EndIf}
  !insertmacro RefuseInside "$PROFILE"
FunctionEnd

; Every folder from the drive's root to the install folder must belong to administrators: each one
; that exists is owned by Administrators, SYSTEM, TrustedInstaller or the administrator installing,
; and no other account may rename or delete it or change its owner or rights (Program Files is
; judged as any other place). Then the missing folders are made with administrators' rights (not
; inherited ones), and the install folder gets Administrators as its owner and those rights before
; what it holds does, every entry opened on itself: a link, a junction or a file with more than one
; name inside stops the install instead of being followed. A refusal changes nothing on the way and
; ends with exit code 2. folderguard (built with the launcher) does the work; see its header.
Function PrepareFolder
  !insertmacro FullPath $R0 "$INSTDIR"
  !insertmacro Normalised $R0
  InitPluginsDir
  File "/oname=$PLUGINSDIR\folderguard.exe" "${FOLDERGUARD_EXE}"
  nsExec::ExecToStack '"$PLUGINSDIR\folderguard.exe" prepare "$R0"'
  Pop $0
  Pop $1
  ${If} $0 == 0
    Return
  ${ElseIf} $0 == 2
    !insertmacro Refuse "$(UnsafeChain)$\r$\n$\r$\n$1"
  ${ElseIf} $0 == 3
    !insertmacro Refuse "$(ForeignFolder)"
  ${ElseIf} $0 == 4
    !insertmacro Refuse "$(LinkInside)$\r$\n$\r$\n$1"
  ${Else}
    !insertmacro Refuse "$(RightsNotSet)$\r$\n$\r$\n$1"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  ; The link belongs to whichever install registered it last: it goes only while it still starts
  ; this install's launcher, so uninstalling one product never breaks another's links. Both are
  ; compared full and with long names (an uninstaller started by a short name, or a registration
  ; made by an installer that did not normalise it), while the folder is still there.
  !insertmacro FullPath $R0 "$INSTDIR"
  !insertmacro Normalised $R0
  ReadRegStr $0 HKLM "${LINK_KEY}\shell\open\command" ""
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $1 $0 "" 1
    StrLen $2 '\Launch.exe" "%1"'
    StrLen $3 $1
    IntOp $3 $3 - $2
    StrCpy $4 $1 "" $3
    StrCpy $1 $1 $3
    ${If} $4 == '\Launch.exe" "%1"'
      !insertmacro FullPath $1 "$1"
      !insertmacro Normalised $1
      ${If} $1 == $R0
        DeleteRegKey HKLM "${LINK_KEY}"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ; Only what the installer and the launcher put there; the directory goes only when empty. The
  ; launcher's temporary download is "Patch.exe.part", or "Patc.part" where that name would pass
  ; the path limit.
  Delete "$INSTDIR\Launch.exe"
  Delete "$INSTDIR\Patch.exe"
  Delete "$INSTDIR\Patch.exe.part"
  Delete "$INSTDIR\Patc.part"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The run log in ProgramData: its two files and a record left half written, and the folder when
  ; nothing else is in it; only through a folder judged by the run log's own rule (owned by
  ; administrators, changed by nobody else, not a link or junction), each file removed through a
  ; handle on its own name. Anything else is left as it is, and said in the details.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\folderguard.exe" "${FOLDERGUARD_EXE}"
  nsExec::ExecToStack '"$PLUGINSDIR\folderguard.exe" remove-log "$APPDATA\${PRODUCT}"'
  Pop $0
  Pop $1
  ${If} $0 != 0
    DetailPrint "The run log was not removed: $1"
  ${EndIf}
  ; What the launcher remembers of the lists it accepted; an upgrade (a new install over the old)
  ; keeps it. The product's key goes only when nothing else is left in it.
  DeleteRegKey HKLM "${MEMORY_KEY}"
  DeleteRegKey /ifempty HKLM "${PRODUCT_KEY}"
SectionEnd
