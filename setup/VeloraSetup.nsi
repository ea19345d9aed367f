; VeloraSetup.exe: installs the control panel, the 32-bit 1C component (registered with the
; 32-bit regsvr32), the handheld simulator, the 1C host emulator, the device emulator (in a
; folder of its own, so that nothing loads it by chance), the log opener and the documents
; into one folder, with Start-menu entries and an uninstaller. Silent with /S.
; Installing over an earlier installation replaces the files in place: a running service is
; stopped for it and started again whatever else happens. Files held by running programs (1C
; with the component loaded, an open control panel) are found before anything is written; the
; user closes the programs and retries, or has the files replaced at the next restart (a
; button, or /REBOOTOK in a silent run), or cancels.
; An installed service gets, besides its new program, delayed automatic start and restarts after
; a failure, by the helper that makes the same calls as the service's own -install.
; Exit codes: 0 installed; 3010 installed, a restart finishes the replacement; 2 failed
; (nothing or only part replaced, the service as it was; or the component or the service's
; start could not be registered); 1 cancelled by the user. Every run says what it did with the
; service and why it failed in %TEMP%\VeloraSetup.log.
; The uninstaller checks the same way that no program holds the files it removes (1C with the
; component loaded): the user closes them and retries, has them removed at the next restart
; (/REBOOTOK when silent), or cancels with nothing removed. Its exit codes: 0 removed; 3010
; removed, a restart removes the held files; 2 failed (nothing removed when the files were held,
; or a file could not be removed: the uninstaller stays to be run again); 1 cancelled by the
; user; %TEMP%\VeloraUninstall.log says why. Run from a copy of itself unless given _?=<folder>.
; Built by CMake: makensis -DVERSION=a.b.c.d -DOUT=<setup exe> and the path of every file it
; carries: -DCTRL, -DADDIN, -DHANDHELD, -DHOST1C, -DRAPI, -DLOGVIEW, -DDEVICES, -DGUIDE, -DREFERENCE,
; -DSERVICE_EXE, -DHOLDERS, -DAUTOSTART.
Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "StrFunc.nsh"
!include "FileFunc.nsh"
!include "TextFunc.nsh"
${StrStr}
${UnStrStr}

!define PRODUCT "Velora СОД"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velora"
!define SERVICE "VeloraService"

Name "${PRODUCT}"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES32\Velora"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Velora"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "Velora"
VIAddVersionKey /LANG=1049 "FileDescription" "Velora: установка службы обмена данными с КПК"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© Velora"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Var serviceWasRunning
Var serviceRestored  ; 1 once RestoreService has run
Var rebootOk         ; 1: files still held are replaced at the next restart
Var failed           ; why the installation failed, or ""
Var registered       ; 1 when regsvr32 registered the component
Var holders          ; the helper's lines: which programs held which files
Var startNotSet      ; 1 when the service's start and restarts could not be set
Var notes            ; lines for the log: the service's start and restarts, other failures

; A line shown in the progress list and written to the log.
!macro Note TEXT
  DetailPrint "${TEXT}"
  StrCpy $notes "$notes${TEXT}$\r$\n"
!macroend

; The service program as the Service Control Manager starts it: in the real system folder,
; which a 32-bit setup reaches with the file system redirection turned off.
!macro ServiceExe VAR
  StrCpy ${VAR} "$WINDIR\System32\${SERVICE}.exe"
!macroend

; Stops the service if it runs and waits up to 60 s for it to stop; $0 is 1 when it had been
; running. WHICH names the substring search of the installer or of the uninstaller.
!macro StopService WHICH
  StrCpy $0 0
  nsExec::ExecToStack '"$SYSDIR\sc.exe" stop ${SERVICE}'
  Pop $1
  Pop $2
  ${If} $1 == 0
    StrCpy $0 1
    DetailPrint "Остановка службы ${SERVICE}..."
    StrCpy $4 0
    ${Do}
      Sleep 500
      IntOp $4 $4 + 1
      nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
      Pop $1
      Pop $2
      !if "${WHICH}" == "UnStrStr"
        ${UnStrStr} $5 $2 "STOPPED"
      !else
        ${StrStr} $5 $2 "STOPPED"
      !endif
      ${IfThen} $5 != "" ${|} ${ExitDo} ${|}
    ${LoopUntil} $4 >= 120
    ; The service's process lets go of its program a moment after it reports STOPPED.
    Sleep 1000
  ${EndIf}
!macroend

; /REBOOTOK: held files are replaced or removed at the next restart without asking.
!macro ParseOptions FUNCTION UN
Function ${FUNCTION}
  ${${UN}GetParameters} $R0
  ClearErrors
  ${${UN}GetOptions} $R0 "/REBOOTOK" $R1
  ${IfNot} ${Errors}
    StrCpy $rebootOk 1
  ${EndIf}
FunctionEnd
!macroend
!insertmacro ParseOptions .onInit ""
!insertmacro ParseOptions un.onInit "un."

; The programs in the installation folder, for the holders helper.
!macro FolderFiles VAR
  StrCpy ${VAR} '"$INSTDIR\VeloraServerCtrl.exe" "$INSTDIR\VeloraAddIn.dll" "$INSTDIR\velora-handheld.exe" "$INSTDIR\host1c.exe"'
  StrCpy ${VAR} '${VAR} "$INSTDIR\velora-log.exe" "$INSTDIR\velora-devices.exe" "$INSTDIR\rapi\rapi.dll"'
!macroend

; Everything the installation replaces: the folder's programs and the service's.
!macro HeldFiles VAR
  !insertmacro FolderFiles ${VAR}
  !insertmacro ServiceExe $R8
  StrCpy ${VAR} '${VAR} "$R8"'
  ${If} ${RunningX64}
    StrCpy ${VAR} '${VAR} "$SYSDIR\${SERVICE}.exe"'
  ${EndIf}
!macroend

; Until no running program holds one of the files of LIST: names the programs and lets the user
; close them and retry, choose replacement or removal (DONE) at the next restart, or cancel
; ($failed is set). A silent run does not wait: /REBOOTOK chooses the restart, else it fails.
; The uninstaller checks only the folder's programs: the service's own it stops itself.
!macro WaitForFreeFilesFunction UN LIST DONE ACTION CANCELLED
Function ${UN}WaitForFreeFiles
  !insertmacro ${LIST} $R7
  ${Do}
    nsExec::ExecToStack '"$PLUGINSDIR\velora-holders.exe" $R7'
    Pop $R0
    Pop $R1
    ${If} $R0 != 1
      ${Break}
    ${EndIf}
    StrCpy $holders $R1
    DetailPrint "Файлы Velora заняты программами:"
    DetailPrint "$R1"
    ${If} $rebootOk == 1
      DetailPrint "Занятые файлы будут ${DONE} при перезагрузке компьютера."
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      StrCpy $failed "Файлы Velora заняты другими программами; закройте их или запустите ${ACTION} с /REBOOTOK."
      ${Break}
    ${EndIf}
    MessageBox MB_ABORTRETRYIGNORE|MB_ICONEXCLAMATION|MB_DEFBUTTON2 \
      "Файлы Velora заняты программами:$\r$\n$\r$\n$R1$\r$\nЗакройте эти программы (1С:Предприятие, панель управления Velora) и нажмите «Повтор».$\r$\n$\r$\n«Пропустить» — занятые файлы будут ${DONE} при следующей перезагрузке компьютера.$\r$\n«Прервать» — ${CANCELLED}" \
      IDRETRY retry IDIGNORE later
    StrCpy $failed "Отменено: файлы Velora заняты другими программами."
    ${Break}
    later:
    StrCpy $rebootOk 1
    DetailPrint "Занятые файлы будут ${DONE} при перезагрузке компьютера."
    ${Break}
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro WaitForFreeFilesFunction "" HeldFiles "заменены" "установку" "отменить установку; служба будет запущена снова."
!insertmacro WaitForFreeFilesFunction "un." FolderFiles "удалены" "удаление" "отменить удаление; ничего не будет удалено."

; The staged TARGET.new replaces TARGET in one step; a held TARGET is replaced at the next
; restart when that was chosen, else the installation fails.
!macro Replace TARGET
  ClearErrors
  System::Call 'kernel32::MoveFileExW(w "${TARGET}.new", w "${TARGET}", i 1) i .r0'
  ${If} $0 == 0
    ${If} $rebootOk == 1
      System::Call 'kernel32::MoveFileExW(w "${TARGET}.new", w "${TARGET}", i 5) i .r0'
    ${EndIf}
    ${If} $0 != 0
      SetRebootFlag true
      DetailPrint "Будет заменён при перезагрузке: ${TARGET}"
    ${Else}
      Delete "${TARGET}.new"
      DetailPrint "Не удалось заменить ${TARGET}"
      StrCpy $failed "Не удалось заменить ${TARGET}: файл занят другой программой."
    ${EndIf}
  ${EndIf}
!macroend

; Nothing more is replaced after a failure.
!macro Put TARGET SOURCE
  ${If} $failed == ""
    File "/oname=${TARGET}.new" "${SOURCE}"
    !insertmacro Replace "${TARGET}"
  ${EndIf}
!macroend

; Every run says in %TEMP%\VeloraSetup.log (or VeloraUninstall.log; in the ANSI code page) how
; it ended and why, what it did with the service and which programs held the files, for the
; administrator of a silent installation.
!macro WriteLogFunction UN FILE ENDED REBOOT
Function ${UN}WriteLog
  FileOpen $9 "$TEMP\${FILE}" w
  ${If} $failed != ""
    FileWrite $9 "$failed$\r$\n"
  ${ElseIf} ${RebootFlag}
    FileWrite $9 "${ENDED}; ${REBOOT}$\r$\n"
  ${Else}
    FileWrite $9 "${ENDED}.$\r$\n"
  ${EndIf}
  FileWrite $9 "$notes"
  ${If} $holders != ""
    FileWrite $9 "Файлы были заняты программами:$\r$\n$holders"
  ${EndIf}
  FileClose $9
FunctionEnd
!macroend
!insertmacro WriteLogFunction "" VeloraSetup.log "Установка завершена" "занятые файлы будут заменены при перезагрузке компьютера."
!insertmacro WriteLogFunction "un." VeloraUninstall.log "Удаление завершено" "занятые файлы будут удалены при перезагрузке компьютера."

; Starts the service again if it ran before the installation; once, whatever else failed.
Function RestoreService
  ${If} $serviceWasRunning != 1
  ${OrIf} $serviceRestored == 1
    Return
  ${EndIf}
  StrCpy $serviceRestored 1
  DetailPrint "Запуск службы ${SERVICE}..."
  nsExec::ExecToStack '"$SYSDIR\sc.exe" start ${SERVICE}'
  Pop $1
  Pop $2
  StrCpy $4 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
    Pop $1
    Pop $2
    ${StrStr} $5 $2 "RUNNING"
    ${IfThen} $5 != "" ${|} Return ${|}
    Sleep 500
    IntOp $4 $4 + 1
  ${LoopUntil} $4 >= 60
  DetailPrint "Служба ${SERVICE} не запустилась"
  ${If} $failed == ""
    StrCpy $failed "Служба ${SERVICE} не запустилась после установки."
  ${EndIf}
FunctionEnd

; An installation that stopped on an error the script did not see still starts the service.
Function .onInstFailed
  Call RestoreService
FunctionEnd

Section "Velora"
  SetShellVarContext all
  InitPluginsDir
  Delete "$TEMP\VeloraSetup.log"
  File "/oname=$PLUGINSDIR\velora-holders.exe" "${HOLDERS}"
  File "/oname=$PLUGINSDIR\velora-autostart.exe" "${AUTOSTART}"
  StrCpy $failed ""
  !insertmacro StopService StrStr
  StrCpy $serviceWasRunning $0
  Call WaitForFreeFiles
  ${If} $failed == ""
    SetOutPath "$INSTDIR"
    !insertmacro Put "$INSTDIR\VeloraServerCtrl.exe" "${CTRL}"
    !insertmacro Put "$INSTDIR\VeloraAddIn.dll" "${ADDIN}"
    !insertmacro Put "$INSTDIR\velora-handheld.exe" "${HANDHELD}"
    !insertmacro Put "$INSTDIR\host1c.exe" "${HOST1C}"
    !insertmacro Put "$INSTDIR\velora-log.exe" "${LOGVIEW}"
    !insertmacro Put "$INSTDIR\velora-devices.exe" "${DEVICES}"
    File "${GUIDE}"
    File "${REFERENCE}"
    SetOutPath "$INSTDIR\rapi"
    !insertmacro Put "$INSTDIR\rapi\rapi.dll" "${RAPI}"
    SetOutPath "$INSTDIR"
    ; An installed service gets the new program; the control panel carries the same one.
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
    Pop $1
    Pop $2
    ${If} $1 == 0
      ${DisableX64FSRedirection}
      !insertmacro ServiceExe $3
      !insertmacro Put "$3" "${SERVICE_EXE}"
      ${EnableX64FSRedirection}
      ; A copy in the 32-bit system folder (an older control panel wrote it there, and Wine
      ; starts a service created by a 32-bit program from there) gets the new program too.
      ${If} ${RunningX64}
      ${AndIf} ${FileExists} "$SYSDIR\${SERVICE}.exe"
        !insertmacro Put "$SYSDIR\${SERVICE}.exe" "${SERVICE_EXE}"
      ${EndIf}
      ; Starts with Windows and comes back after a crash, as the control panel installs it:
      ; an entry made by an older panel or by hand had demand start and no restarts.
      ${If} $failed == ""
        nsExec::ExecToStack '"$PLUGINSDIR\velora-autostart.exe"'
        Pop $1
        Pop $2
        ${If} $1 != 0
          StrCpy $startNotSet 1
        ${EndIf}
        ${TrimNewLines} $2 $2
        !insertmacro Note "$2"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Call RestoreService
  ${If} $failed != ""
    Call WriteLog
    DetailPrint "$failed"
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONSTOP "$failed"
    ${EndIf}
    SetErrorLevel 2
    Abort "$failed"
  ${EndIf}

  ; The 1C component: the 32-bit regsvr32 (a 32-bit setup's system folder is the 32-bit one).
  ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\VeloraAddIn.dll"' $1
  StrCpy $registered 1
  ${If} $1 != 0
    StrCpy $registered 0
    !insertmacro Note "Не удалось зарегистрировать VeloraAddIn.dll (код $1)"
    SetErrorLevel 2
  ${EndIf}
  ${If} $startNotSet == 1
    SetErrorLevel 2
  ${EndIf}

  CreateDirectory "$SMPROGRAMS\Velora"
  CreateShortcut "$SMPROGRAMS\Velora\Панель управления Velora.lnk" "$INSTDIR\VeloraServerCtrl.exe"
  CreateShortcut "$SMPROGRAMS\Velora\Руководство администратора.lnk" "$INSTDIR\guide.html"
  CreateShortcut "$SMPROGRAMS\Velora\Журнал службы Velora.lnk" "$INSTDIR\velora-log.exe"
  CreateShortcut "$SMPROGRAMS\Velora\Справочник программиста 1С.lnk" "$INSTDIR\reference.html"
  CreateShortcut "$SMPROGRAMS\Velora\Удалить Velora.lnk" "$INSTDIR\uninstall.exe"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velora"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\VeloraServerCtrl.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  Call WriteLog
  ${If} ${RebootFlag}
    DetailPrint "Перезагрузите компьютер, чтобы закончить обновление."
    ${If} $registered == 1
    ${AndIf} $startNotSet != 1
      SetErrorLevel 3010
    ${EndIf}
  ${EndIf}
SectionEnd

; A file is removed now, or at the next restart when that was chosen; else the uninstallation
; fails ($failed names the first such file) and goes on with the rest.
!macro Remove FILE
  Delete "${FILE}"
  ${If} ${FileExists} "${FILE}"
    ${If} $rebootOk == 1
      Delete /REBOOTOK "${FILE}"
      DetailPrint "Будет удалён при перезагрузке: ${FILE}"
    ${Else}
      !insertmacro Note "Не удалось удалить ${FILE}: файл занят другой программой."
      ${If} $failed == ""
        StrCpy $failed "Удаление не закончено: не удалось удалить ${FILE}."
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

; An emptied folder goes now; one that waits for files removed at the next restart goes with
; them. A folder the administrator put files in stays.
!macro RemoveFolder DIR
  ${If} ${RebootFlag}
    RMDir /REBOOTOK "${DIR}"
  ${Else}
    RMDir "${DIR}"
  ${EndIf}
!macroend

; Nothing is touched while a program holds the folder's files (1C with the component loaded)
; and the user has not chosen their removal at the next restart. Then the service goes
; (stopped, removed from the Service Control Manager, its program deleted), the component is
; unregistered and the files removed; the exchange folder, its config.xml and the handhelds'
; data are not touched. The uninstaller and its entry stay when a file could not be removed.
Section "Uninstall"
  SetShellVarContext all
  InitPluginsDir
  Delete "$TEMP\VeloraUninstall.log"
  File "/oname=$PLUGINSDIR\velora-holders.exe" "${HOLDERS}"
  StrCpy $failed ""
  Call un.WaitForFreeFiles
  ${If} $failed != ""
    Call un.WriteLog
    DetailPrint "$failed"
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONSTOP "$failed"
    ${EndIf}
    SetErrorLevel 2
    Abort "$failed"
  ${EndIf}
  !insertmacro StopService UnStrStr
  nsExec::ExecToStack '"$SYSDIR\sc.exe" delete ${SERVICE}'
  Pop $1
  Pop $2
  ${DisableX64FSRedirection}
  !insertmacro ServiceExe $3
  !insertmacro Remove "$3"
  ${EnableX64FSRedirection}
  ${If} ${RunningX64}
    !insertmacro Remove "$SYSDIR\${SERVICE}.exe"
  ${EndIf}
  ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\VeloraAddIn.dll"'
  !insertmacro Remove "$INSTDIR\VeloraServerCtrl.exe"
  !insertmacro Remove "$INSTDIR\VeloraAddIn.dll"
  !insertmacro Remove "$INSTDIR\velora-handheld.exe"
  !insertmacro Remove "$INSTDIR\host1c.exe"
  !insertmacro Remove "$INSTDIR\velora-log.exe"
  !insertmacro Remove "$INSTDIR\velora-devices.exe"
  !insertmacro Remove "$INSTDIR\guide.html"
  !insertmacro Remove "$INSTDIR\reference.html"
  !insertmacro Remove "$INSTDIR\rapi\rapi.dll"
  !insertmacro RemoveFolder "$INSTDIR\rapi"
  Delete "$SMPROGRAMS\Velora\Панель управления Velora.lnk"
  Delete "$SMPROGRAMS\Velora\Руководство администратора.lnk"
  Delete "$SMPROGRAMS\Velora\Журнал службы Velora.lnk"
  Delete "$SMPROGRAMS\Velora\Справочник программиста 1С.lnk"
  ${If} $failed == ""
    Delete "$SMPROGRAMS\Velora\Удалить Velora.lnk"
    RMDir "$SMPROGRAMS\Velora"
    ; Run in place (_?=), the uninstaller cannot delete itself: its caller does.
    Delete "$INSTDIR\uninstall.exe"
    !insertmacro RemoveFolder "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
  Call un.WriteLog
  ${If} $failed != ""
    DetailPrint "$failed"
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONSTOP "$failed"
    ${EndIf}
    SetErrorLevel 2
  ${ElseIf} ${RebootFlag}
    DetailPrint "Перезагрузите компьютер, чтобы закончить удаление."
    SetErrorLevel 3010
  ${EndIf}
SectionEnd
