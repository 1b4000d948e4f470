// The vocabulary of interface texts: every dictionary key the program may use, by family. The
// first group is shared with the back end (it reads the four back-end languages from the same
// dictionaries); the second exists only in the web UI. A dictionary holds no key outside it.

export const SHARED_KEY_FAMILIES: readonly (readonly [family: string, names: string])[] = [
  ['language', 'label hint system zhTW en zhCN fr'],
  ['sidebar', 'home importAudio meetingNotes batchImport ask people settings searching recordingInProgress startRecording moveToProject current newProject projectNamePlaceholder projectsHint openItems match editTitle titlePlaceholder calendar movedTo project unassigned movedHint moveFailed createFailed newProjectPrompt newProjectMenu collapse expand batchImportLeft x1 resize resizeHint importMany showMore showLess'],
  ['settings', 'tab.general tab.recording tab.transcription tab.summary tab.liveTranslation tab.liveCopilot tab.voiceprints tab.mcp tab.beta tab.calendar tab.performance tab.watchFolder tab.other mcpTitle mcpWhy peopleTitle peopleHint'],
  ['tray', 'downloadingModel startRecording starting pause stop pausing resume resuming stopping captions open settings quit'],
  ['update', 'title notConfigured endpoint pubkey checkOnStartup check checking upToDate available install installing save saved failed downloading errorDesc newVersionDesc percent notifVersion'],
  ['export', 'button copyTodos copyTodosHint todosCopied noTodos title titleMany titleProject formatLabel format.pdf format.docx format.markdown format.obsidian obsidianNoVault obsidianTarget contentLabel opt.info opt.summary opt.summaryLang lang.main lang.translated lang.both opt.todos opt.notes opt.transcript opt.speakers opt.times opt.translation opt.recipes opt.history opt.meetings meetings.none meetings.inline meetings.files run cancel doneOne doneMany openFolder printDialog failed conflictIntro conflictEdited conflictWarning overwrite skip selectMode selectedCount exportSelected exitSelect settings.title settings.hint settings.vault settings.vaultNone settings.choose settings.clear settings.subfolder settings.wikilinks settings.auto settings.autoHint'],
  ['bilingual', 'make makeHint running runningProgress failed retry sideBySide stale retranslate edited edit editHint save cancel saved settings.auto settings.hint'],
  ['calendar', 'title intro howTo howOutlook howGoogle howM365 secretNote none add addButton namePlaceholder urlPlaceholder badUrl added addedWithError importFile syncNow color enabled remindThis delete confirmDelete fromFile events lastSync error replaceUrl save cancel optionsTitle syncEvery minutes remind atStart minutesBefore remindHint rulesTitle rulesHint ruleIf ruleThen up down addRule noProjects pageTitle prevWeek nextWeek thisWeek emptyNoCalendars goSettings emptyWeek allDay untitled noProject status.recorded status.live startRecording importFor importForHint reminder.soon reminder.now reminder.startOnline reminder.inPerson reminder.skip link.linked link.attendees link.suggest link.choose link.pick link.change link.unlink link.noOther'],
  ['work', 'noTranscript noSummary summarizing summaryFailed pending legend'],
  ['speaker', 'rename.title rename.desc rename.attendee rename.known rename.new rename.pick rename.reset'],
  ['common', 'cancel save edit delete'],
  ['detect', 'stopped stoppedHint started startOnline inPerson skip popupTitle popupHint'],
  ['glossaryBar', 'label notApplied fixes nothing running failed stale regenerate retry reapply apply undoAll'],
  ['summaryPanel', 'recipesHint fromLiveNotes fromScratchConfirm fromScratch'],
  ['summaryUi', 'generate regenerate generateHint regenerateHint loadingModel generating retry saving saveChanges langAuto langTitle langSavedDevice langHintDevice langHintAuto toastGenerating toastRegenerating x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14 x15 x16 x17 x18 x19 x20 x21 x22 x23 x24 x25'],
  ['transcriptPanel', 'trash openTrash translations showTranslations'],
  ['playback', 'pauseEsc play pause position speed'],
  ['summaryButtons', 'custom addPrompt'],
  ['caption', 'toggleFailed x1 x2 x3 x4 x5 x6 x7 x8 x9 x10'],
  ['about', 'tagline'],
  ['onboarding', 'welcome.title welcome.description welcome.private welcome.summaries welcome.offline welcome.start welcome.time welcome.languageHint'],
  ['trash', 's1 s2 s3 s4 s5 s6 s7 s8 s9 s10 title hint empty row restore purge emptyAll confirmOne confirmAll purged restored moved movedHint openTrash confirmDelete'],
  ['speakerBar', 's1 s3 s2 s4 s5 s7 s6 s8 s9 s10 s11 s12 s13 x1 x2 x3 x4'],
  ['enrich', 's1 s2 s3 s4 s5 s6 s7 s8'],
  ['session', 's1 s2 s3 s4 s5 s6 s7 x1 x2'],
  ['talk', 's1 s2 s3 s4 s5 s6 s7 s9 s8 s10 s11 s12 s13 s14 s15 s16 s18 s17 s19 x1 x2 x3 x4 x5 x6 x7 x8'],
  ['batch', 's1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 s20 s19 s21 s22 s23 s24 x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 skipped processAnyway'],
  ['recipesUi', 's1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s21 x1 x2 x3 x4 x5 x6 x7 x8 x9 x10'],
  ['ask', 's1 s2 s3 s4 s5 s6 s7 s10 s9 s8 s12 s11 s13 s14 s15 s16 s17 s18 s19 s21 s20 s22 s23 s24 s25 s26 s27 s28 s29 s30 s31 x1 x2 x3 x4 x5 x6 x7 x8 x9 x10'],
  ['copilotPanel', 's1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s12 s11 s13 s14 s15 s16 s18 s17 s19 s20 s21 s22 s23'],
  ['copilotSection', 's1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14'],
  ['copilotViews', 's1 s2 s3 s4 s6 s5 s7 s8 s9'],
  ['myNotes', 's1 s2 s3 s4 s5'],
  ['customPrompt', 's1 s3 s2 s4 s6 s5 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17'],
  ['projectPage', 's2 s1 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s14 s13 s15 s16 s17 s19 s18 s20 s21 s22 s23 s24 s25 s26 s27 s28 s29 s30 s33 s32 s31 s34 s35 s36 x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14'],
  ['people', 's1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s14 s13 s15 s17 s16 s18 s19 s20 s21 s22 s23 s24 s25 s26 s27 s28 s29 s30 s31 x1 x2 x3 x4 x5 x6 x7 x8'],
  ['glossaryUi', 's1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s21 s22 s23 s24 s25 x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14 x15 x16 x17 x18'],
  ['projectTalk', 's2 s1 s3 s4 s5 s6'],
  ['voiceUi', 's2 s1 s3 s4 s5 s6 s8 s7 s10 s9 s11 s12 s14 s13 s15 s16 s18 s17 s19 s20 s21 s22 s23 s24 s25 s27 s26 s28 s29 s30 s31 s32 x1 x2 x3 x4 x5 x6 x7'],
  ['ltUi', 's1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s19 s18 s20 s21 s22 s23 s25 s26 s27 x1 x2 x3 x4 x5 x6'],
  ['lcUi', 's1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s22 x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14'],
  ['recUi', 's2 s1 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s21 s22 s23 s24 x1'],
  ['sumUi', 's1 s2 s3 s4 s5 s6 s7'],
  ['mcpUi', 's2 s1 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 x1 x2 x3 x4 x5'],
  ['detectUi', 's1 s2 s3 s4 s5 s6 s7 s8 s9'],
  ['modelsDir', 's1 s2 s3 s4 s5'],
  ['copilot', 'resize resizeHint pastNeedsProject x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14 x15'],
  ['popup', 'startTitle stopTitle start inPerson skip stop keep mute started stopping'],
  ['autostart', 'title hint ask yes no onboarding'],
  ['classify', 'button buttonHint title progress cancel nothing reviewHint applyHint apply applied undo undone sure unsure none keepUnfiled autoFiled notThis maybe putIn no type typeUnknown typeAuto typeChanged tagAuto removeTag addTag settings.title settings.hint settings.auto settings.autoHint settings.tags settings.tagsHint settings.onlyExisting settings.onlyExistingHint titlesApplied titlesLoading types.title types.hint types.keep tags.title tags.hint tags.none tags.rename tags.delete tags.confirmDelete tags.filter tags.all suggest.text suggest.create suggest.rename suggest.no suggest.created grouping groupNoLlm noProjects shortTitle shortThreshold shortMinutes shortRecheck shortHint silent tooShort trashed newGroupsTitle newGroupsHint newProjectN newOption newProject toNew pickFirst'],
  ['cleanup', 'short silent hint delete keep scan noCandidates chars moveToTrash trashed settings.title settings.enabled settings.minutes settings.hint settings.trashDays settings.days'],
  ['asrLang', 'title mustChoose primary extras mixedHint confirmEvery cancel start save notSet buttonHint'],
  ['diarDevice', 'title threads auto'],
  ['perf', 'title intro run running hardware noGpu vram usedBy llm llmError recommendations apply applyAll applied done hints feature.asr feature.translation feature.copilot feature.diarization feature.postSummary'],
  ['app', 'x1'],
  ['sherpaUi', 'x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13'],
  ['transcriptView', 'x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14 x15 x16 x17 x18 x19 x20 x21 x22 x23'],
  ['whisperUi', 'x1 x2 x3 x4 x5'],
  ['promptUi', 'x1'],
  ['enrichUi', 'x1 x2'],
  ['retranscribe', 'x1'],
  ['trashUi', 'x1 x2 x3 x4 x5 x6 x7 x8'],
  ['player', 'x1 x2 x3 x4 x5'],
  ['diar', 'x1 x2 x3 x4 x5 x6 x7 x8 x9'],
  ['speakerUi', 'x1 x2 x3'],
  ['editUi', 'x1 x2 x3 x4 x5 x6 x7 x8 x9 x10'],
  ['summaryGen', 'x1'],
  ['glossaryCat', 'x1 x2 x3 x4 x5'],
  ['copilotLib', 'x1 x2 x3 x4 x5 x6 x7 x8'],
  ['searchLib', 'x1 x2 x3 liveNotes'],
  ['projectsLib', 'x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14 x15 x16'],
  ['recipesLib', 'x1 x2 x3 x4 x5 x6 x7'],
  ['speakerLib', 'x1 x2 x3 x4'],
  ['talkLib', 'x1 x2 x3 x4 x5'],
  ['whisperLib', 'x1 x2 x3 x4 x5 x6 x7'],
  ['langLink', 'offer offerHint apply applied'],
  ['autoTitle', 'regenerate regenerateHint suggest suggestHint suggestion use updated none column'],
  ['watch', 'title intro warnMove warnOnDemand scanNow add none enabled movesTo modeAuto modeAutoHint modeConfirm modeConfirmHint edit delete deleteConfirm addTitle editTitle source subfolders dest mode project autoClassify language languagePick cancel save saved processing scanFound scanNothing pendingTitle processAll process noImports retry retryHint status.pending status.waiting status.processing status.done status.review status.failed sidebarWatching sidebarPending sidebarProcessing'],
  ['up', 'appPage.x1 appPage.x2 meetingdetailsPage.x1 meetingdetailsPage.x2 settingsPage.x1 SettingsModal.x1 SettingsModal.x2 SettingsModal.x3 SettingsModal.x4 SettingsModal.x5 SettingsModal.x6 SettingsModal.x7 SettingsModal.x8 TranscriptPanel.x1 TranscriptPanel.x2 About.x1 About.x2 About.x3 About.x4 AudioBackendSelector.x1 BetaSettings.x1 BluetoothPlaybackWarning.x1 BluetoothPlaybackWarning.x2 BuiltInModelManager.x1 BuiltInModelManager.x2 BuiltInModelManager.x3 BuiltInModelManager.x4 BuiltInModelManager.x5 BuiltInModelManager.x6 BuiltInModelManager.x7 BuiltInModelManager.x8 ChunkProgressDisplay.x1 ChunkProgressDisplay.x2 ComplianceNotification.x1 ConsoleToggle.x1 DeviceSelection.x1 DeviceSelection.x2 DeviceSelection.x3 DeviceSelection.x4 DeviceSelection.x5 DeviceSelection.x6 DeviceSelection.x7 DeviceSelection.x8 DeviceSelection.x9 EditableTitle.x1 EditableTitle.x2 EmptyStateSummary.x1 LanguagePickerPopover.x1 LanguageSelection.x1 LanguageSelection.x2 LanguageSelection.x3 LanguageSelection.x4 LanguageSelection.x5 ModelDownloadProgress.x1 ModelSettingsModal.x1 ModelSettingsModal.x2 ModelSettingsModal.x3 ModelSettingsModal.x4 ModelSettingsModal.x5 ModelSettingsModal.x6 ModelSettingsModal.x7 ModelSettingsModal.x8 ModelSettingsModal.x9 ModelSettingsModal.x10 ModelSettingsModal.x11 ModelSettingsModal.x12 ModelSettingsModal.x13 ModelSettingsModal.x14 ModelSettingsModal.x15 ModelSettingsModal.x16 ModelSettingsModal.x17 ModelSettingsModal.x18 ModelSettingsModal.x19 ModelSettingsModal.x20 ModelSettingsModal.x21 ModelSettingsModal.x22 ModelSettingsModal.x23 ModelSettingsModal.x24 ModelSettingsModal.x25 ModelSettingsModal.x26 ModelSettingsModal.x27 ModelSettingsModal.x28 ParakeetModelManager.x1 ParakeetModelManager.x2 ParakeetModelManager.x3 ParakeetModelManager.x4 ParakeetModelManager.x5 ParakeetModelManager.x6 ParakeetModelManager.x7 ParakeetModelManager.x8 ParakeetModelManager.x9 ParakeetModelManager.x10 ParakeetModelManager.x11 PermissionWarning.x1 PermissionWarning.x2 PermissionWarning.x3 PermissionWarning.x4 PermissionWarning.x5 PreferenceSettings.x1 PreferenceSettings.x2 PreferenceSettings.x3 PreferenceSettings.x4 PreferenceSettings.x5 RecordingControls.x1 RecordingSettings.x1 RecordingSettings.x2 RecordingSettings.x3 RecordingSettings.x4 RecordingSettings.x5 RecordingSettings.x6 RecordingSettings.x7 RecordingSettings.x8 RecordingSettings.x9 RecordingSettings.x10 SettingTabs.x1 SettingTabs.x2 SummaryModelSettings.x1 SummaryModelSettings.x2 SummaryModelSettings.x3 SummaryModelSettings.x4 SummaryModelSettings.x5 TranscriptSettings.x1 TranscriptSettings.x2 TranscriptView.x1 UpdateDialog.x1 UpdateDialog.x2 VirtualizedTranscriptView.x1 VirtualizedTranscriptView.x2 WhisperModelManager.x1 WhisperModelManager.x2 WhisperModelManager.x3 WhisperModelManager.x4 WhisperModelManager.x5 WhisperModelManager.x6 WhisperModelManager.x7 WhisperModelManager.x8 WhisperModelManager.x9 WhisperModelManager.x10 WhisperModelManager.x11 WhisperModelManager.x12 AISummary.x1 AISummary.x2 AISummary.x3 AISummary.x4 confirmationmodal.x1 LegacyDatabaseImport.x1 LegacyDatabaseImport.x2 LegacyDatabaseImport.x3 LegacyDatabaseImport.x4 LegacyDatabaseImport.x5 LegacyDatabaseImport.x6 LegacyDatabaseImport.x7 LegacyDatabaseImport.x8 LegacyDatabaseImport.x9 ImportAudioDialog.x1 ImportAudioDialog.x2 ImportAudioDialog.x3 ImportAudioDialog.x4 ImportAudioDialog.x5 ImportAudioDialog.x6 ImportAudioDialog.x7 ImportAudioDialog.x8 ImportAudioDialog.x9 ImportAudioDialog.x10 ImportAudioDialog.x11 ImportAudioDialog.x12 ImportAudioDialog.x13 ImportDropOverlay.x1 RetranscribeDialog.x1 RetranscribeDialog.x2 RetranscribeDialog.x3 SummaryGeneratorButtonGroup.x1 SummaryGeneratorButtonGroup.x2 SummaryPanel.x1 SummaryPanel.x2 SummaryPanel.x3 SummaryUpdaterButtonGroup.x1 SummaryUpdaterButtonGroup.x2 TranscriptButtonGroup.x1 TranscriptButtonGroup.x2 TranscriptPanel.x3 PermissionRow.x1 PermissionRow.x2 DownloadProgressStep.x1 DownloadProgressStep.x2 DownloadProgressStep.x3 DownloadProgressStep.x4 DownloadProgressStep.x5 DownloadProgressStep.x6 DownloadProgressStep.x7 PermissionsStep.x1 PermissionsStep.x2 PermissionsStep.x3 PermissionsStep.x4 PermissionsStep.x5 SetupOverviewStep.x1 DownloadProgressToast.x1 DownloadProgressToast.x2 Sidebar.x1 Sidebar.x2 Sidebar.x3 Sidebar.x4 Sidebar.x5 Sidebar.x6 Sidebar.x7 TranscriptRecovery.x1 TranscriptRecovery.x2 TranscriptRecovery.x3 ConfigContext.x1 OllamaDownloadContext.x1 OllamaDownloadContext.x2 useImportAudio.x1 useModalState.x1 useTranscriptRecovery.x1 useCopyOperations.x1 useCopyOperations.x2 useMeetingData.x1 useMeetingData.x2 useModelConfiguration.x1 useSummaryGeneration.x1 useSummaryGeneration.x2 useSummaryGeneration.x3 useSummaryGeneration.x4 useSummaryGeneration.x5 useSummaryGeneration.x6 recordingNotification.x1 recordingNotification.x2 layout.x1 layout.x2 layout.x3 layout.x4 appPage.x3 meetingdetailsPage.x3 settingsPage.x2 SettingsModal.x9 SettingsModal.x10 SettingsModal.x11 SettingsModal.x12 SettingsModal.x13 About.x5 About.x6 About.x7 About.x8 About.x9 About.x10 About.x11 AudioBackendSelector.x2 AudioBackendSelector.x3 AudioBackendSelector.x4 AudioBackendSelector.x5 AudioBackendSelector.x6 BetaSettings.x2 BetaSettings.x3 BluetoothPlaybackWarning.x3 BuiltInModelManager.x9 BuiltInModelManager.x10 BuiltInModelManager.x11 ChunkProgressDisplay.x3 ChunkProgressDisplay.x4 ChunkProgressDisplay.x5 ComplianceNotification.x2 ComplianceNotification.x3 ConsoleToggle.x2 ConsoleToggle.x3 DeviceSelection.x10 DeviceSelection.x11 DeviceSelection.x12 DeviceSelection.x13 DeviceSelection.x14 DeviceSelection.x15 DeviceSelection.x16 DeviceSelection.x17 EmptyStateSummary.x2 EmptyStateSummary.x3 LanguagePickerPopover.x2 LanguagePickerPopover.x3 LanguagePickerPopover.x4 LanguagePickerPopover.x5 LanguageSelection.x6 LanguageSelection.x7 ModelSettingsModal.x29 ModelSettingsModal.x30 ModelSettingsModal.x31 ModelSettingsModal.x32 ModelSettingsModal.x33 ModelSettingsModal.x34 ModelSettingsModal.x35 ModelSettingsModal.x36 ModelSettingsModal.x37 ModelSettingsModal.x38 ModelSettingsModal.x39 ModelSettingsModal.x40 ModelSettingsModal.x41 ModelSettingsModal.x42 ModelSettingsModal.x43 ModelSettingsModal.x44 ParakeetModelManager.x12 ParakeetModelManager.x13 ParakeetModelManager.x14 ParakeetModelManager.x15 ParakeetModelManager.x16 ParakeetModelManager.x17 ParakeetModelManager.x18 ParakeetModelManager.x19 ParakeetModelManager.x20 PermissionWarning.x6 PermissionWarning.x7 PermissionWarning.x8 PermissionWarning.x9 PermissionWarning.x10 PermissionWarning.x11 PreferenceSettings.x6 PreferenceSettings.x7 PreferenceSettings.x8 PreferenceSettings.x9 PreferenceSettings.x10 RecordingControls.x2 RecordingControls.x3 RecordingControls.x4 RecordingControls.x5 RecordingSettings.x11 RecordingSettings.x12 RecordingSettings.x13 RecordingSettings.x14 RecordingSettings.x15 RecordingSettings.x16 SettingTabs.x3 SettingTabs.x4 SummaryLanguageSettings.x1 SummaryLanguageSettings.x2 SummaryModelSettings.x6 SummaryModelSettings.x7 TranscriptSettings.x3 TranscriptSettings.x4 TranscriptSettings.x5 TranscriptSettings.x6 TranscriptView.x2 TranscriptView.x3 UpdateDialog.x3 UpdateDialog.x4 UpdateDialog.x5 UpdateDialog.x6 UpdateDialog.x7 UpdateDialog.x8 UpdateNotification.x1 UpdateNotification.x2 VirtualizedTranscriptView.x3 VirtualizedTranscriptView.x4 WhisperModelManager.x14 WhisperModelManager.x15 WhisperModelManager.x16 WhisperModelManager.x17 WhisperModelManager.x18 WhisperModelManager.x19 WhisperModelManager.x20 WhisperModelManager.x21 Block.x1 AISummary.x5 AISummary.x6 AISummary.x7 AISummary.x8 AISummary.x9 AISummary.x10 AISummary.x11 LegacyDatabaseImport.x10 LegacyDatabaseImport.x11 LegacyDatabaseImport.x12 ImportAudioDialog.x14 ImportAudioDialog.x15 ImportAudioDialog.x16 ImportAudioDialog.x17 MeetingDetailsSplitView.x1 RetranscribeDialog.x4 RetranscribeDialog.x5 RetranscribeDialog.x6 RetranscribeDialog.x7 RetranscribeDialog.x8 RetranscribeDialog.x9 RetranscribeDialog.x10 SummaryGeneratorButtonGroup.x3 SummaryGeneratorButtonGroup.x4 SummaryGeneratorButtonGroup.x5 SummaryGeneratorButtonGroup.x6 SummaryGeneratorButtonGroup.x7 SummaryGeneratorButtonGroup.x8 SummaryPanel.x4 SummaryPanel.x5 SummaryPanel.x6 SummaryPanel.x7 SummaryUpdaterButtonGroup.x3 SummaryUpdaterButtonGroup.x4 TranscriptButtonGroup.x3 TranscriptButtonGroup.x4 TranscriptButtonGroup.x5 DownloadProgressStep.x8 DownloadProgressStep.x9 DownloadProgressStep.x10 DownloadProgressStep.x11 DownloadProgressStep.x12 DownloadProgressStep.x13 DownloadProgressStep.x14 DownloadProgressStep.x15 DownloadProgressStep.x16 DownloadProgressStep.x17 PermissionsStep.x6 PermissionsStep.x7 SetupOverviewStep.x2 SetupOverviewStep.x3 SetupOverviewStep.x4 TranscriptRecovery.x4 TranscriptRecovery.x5 TranscriptRecovery.x6 TranscriptRecovery.x7 TranscriptRecovery.x8 OllamaDownloadContext.x3 TranscriptContext.x1 useImportAudio.x2 useTranscriptRecovery.x2 useCopyOperations.x3 useCopyOperations.x4 useCopyOperations.x5 useModelConfiguration.x2 useSummaryGeneration.x7 useSummaryGeneration.x8 useSummaryGeneration.x9 useSummaryGeneration.x10 useSummaryGeneration.x11 useSummaryGeneration.x12 useSummaryGeneration.x13 useSummaryGeneration.x14 useSummaryGeneration.x15 useTemplates.x1 useTemplates.x2'],
  ['ownai', 'ollama.selectModel ollama.unlock ollama.lock ollama.endpointHint ollama.fetching ollama.changedBeforeSave ollama.afterInstall ollama.changed ollama.none ollama.noMatch ollama.size'],
  ['best', 'title intro run running gpus noGpu asr asrCpu diarGpu diarCpu llm llmCpu llmOnline llmNone copilotOff copilotFull copilotNotes why.noLlm why.slow why.small why.online translation.ok translation.slow translation.off thinkingCross thinkingOff warn.foreign warn.oldCard warn.laptop warn.tightCard llmError cached applyWhat manualSteps honest apply done applied promptTitle promptBody promptYes promptNo swap promptRunNow promptLater promptDontAsk'],
  ['copilotOn', 'title body check checking always warn bad powerSave mine anyway code.lowVram code.tightVram code.noLlm code.slowLlm code.slowStart cannotSee onSession onAlways code.onlineFail'],
  ['calWiz', 'google googleHint outlook outlookHint file fileHint back desktopOnly g.open g.step1 g.step2 g.step3 g.step4 o.open o.step1 o.step2 o.step3 o.step4 sketchAlt g.sketchTop g.sketchSide g.sketchMine g.sketchSection g.sketchPublic g.sketchPrivate o.sketchTop o.sketchSide o.sketchPublish o.sketchSection o.sketchHtml o.sketchIcs sketchCopy several check.googlePrivate check.googlePublic check.googlePage check.outlookIcs check.outlookHtml check.outlookOther check.ics check.notUrl test testFailed testOk testOkNext attendeesYes attendeesNo note.secret note.workspace note.delay note.readOnly'],
  ['lcOnline', 'source local online recommended active keyShared getKey modelHint confirm1 groqTerms terms confidential understand useOnline stayLocal lookupConfirm badge badgeHint paused useLocal'],
  ['thinking', 'warning during after duringHint'],
  ['asrModel', 'small smallHint medium mediumHint turbo turboHint breeze breezeHint breezeQ8 taigi taigiHint detected change recommendedTitle currentAdvanced otherEngines sensevoice sensevoiceHint sensevoiceReady sensevoiceLite sensevoiceLiteHint gpuSwitch gpuSwitchButton parakeetReplaced download use inUse parakeetLabel'],
  ['hymt', 'title hint inUse ready'],
  ['providers', 'showAdvanced'],
  ['engine', 'now gpu cpu notLoaded r.noNvidia r.packMissing r.cpuOnly r.gpuFailed'],
  ['ctx', 'single chunked reason.gpu reason.lmstudio reason.ollama reason.unknown reason.overflow reason.manual incomplete regenChunked howTo howTo.lmstudio howTo.ollama kv wan'],
  ['swap', 'loading loadingNoName queued resumed waitDiar title desc autoSwap recordingModel recordingModelHint summaryModel keepAlive liveBig lmNote saved'],
  ['usage', 'title liveHint none noneMeeting pending estimate recentTitle col.task col.requests col.busy col.tokens task.summary task.translation task.meetingQa task.projectSummary task.liveNotes task.liveSuggest task.liveQa task.recipe task.glossary task.classify task.transcription task.diarization advice.suggestHeavy advice.suggestThinking advice.notesHeavy advice.translationHeavy speedAsr speedDiar'],
  ['dur', 'lt1 m hm title'],
  ['retx', 'noAudio noTranscript copyTitle'],
  ['split', 'transcript summary resetHint useTabs useSplit sideBySide'],
  ['bim', 'otherModels vram tooBig fits recommended recommendedWhy ready selected corrupted'],
  ['builtinHint', 'current what notDownloaded incomplete'],
  ['asrGpu', 'title hint auto card saved'],
  ['x151', 'note_not_found done dismiss copy language just_start_writing_with_plain_text create_a_bulleted_list big_section_heading medium_section_heading delete active disabled when_disabled_beta_features_will_be_hidd error download cancel retry paused pause resume processing later microphone import close about_quorvane gpt_4_llama_3_70b_etc save i_ll_do_this_later recording_won_t_work_without_permissions let_s_go recommended recheck database_and_models_are_stored_together_ search_meeting_content recover no_microphone_available_recording_system could_not_load_saved_summary_language bilingual_transcript_detected using_auto_for_this_generation pick_a_summary_language_manually_if_auto model_download_in_progress transcription_model_not_ready recording_start_timed_out_please_try_aga please_wait_for_the_transcription_model_ please_download_a_transcription_model_be could_not_apply_default_summary_language could_not_detect_summary_language recording_saved_successfully failed_to_save_meeting the_meeting_was_saved_but_the_default_su the_meeting_was_saved_but_auto_could_not real_time_on_m4_max_optimized_for_speed 25x_real_time_smaller_size_with_good_acc 20x_real_time_on_m4_max_higher_precision recording_started i_ve_notified_participants highest_accuracy_best_for_important_meet best_accuracy_with_improved_speed balanced_accuracy_and_speed_good_for_mos fast_processing_with_good_quality_great_ good_balance_of_speed_and_accuracy fastest_processing_good_for_real_time_us quantized_tiny_model_50_faster_processin quantized_base_model_good_speed_accuracy quantized_small_model_faster_than_f16_ve quantized_medium_model_professional_qual quantized_large_turbo_model_best_balance quantized_large_model_best_balance_of_sp retx_done mic_switched mic_fallback_failed'],
  ['rec', 'savedSegments viewMeeting meetingWord'],
  ['gpu', 'title expertHint intro h.ready h.verifying h.missing h.broken h.legacy h.not_needed h.pending_restart restart download repair fromFile verify openFolder removeOld phase.download phase.install done err.bad_zip err.hash_mismatch err.missing_files err.disk err.network err.http err.no_url err.busy err.other toast.started'],
  ['retxBatch', 'button title hint model language replaceWarning progress noRecording failed stop close start busy finished'],
  ['qvpkg', 'button exportTitle exportHint includeAudio notIncluded exportButton cancel exported importLink importTitle importFrom withAudio alreadyHere conflictQuestion policy.copy policy.overwrite policy.skip importButton imported err.bad err.tooNew err.disk err.none err.other'],
  ['extm', 'title hint rescan folders noFolders addFolder removeFolder count notFolder none size vram unsupported use inUse src.lmstudio src.ollama src.folder splitIncomplete hasVision foundIn'],
  ['lms', 'loaded loadedSize migrated ok unreachable checking retry useBuiltin useBuiltinBtn notLmStudio model useLoaded unknownLoaded noneLoaded manyLoaded refresh confirm noUnload useLoadedBtn useAnyway advanced endpoint sameModel swapNote'],
  ['parts', 'separatorResume separatorMerge count fromMerge resumedAt priorMerge priorResume regenerateHint'],
  ['resume', 'button buttonHint failed reason.recording reason.trash reason.notLocal reason.noFolder reason.missing recoverHint recoverAndResume recoverAndResumeHint'],
  ['merge', 'button buttonHint title explain primary secondary noAudio projectNote undoNote confirm running done doneHint failed mergedFrom undo undoHint undoConfirm undone undoFailed err.trash err.needTwo err.changedSince err.alreadyUndone'],
  ['recbar', 'title recording paused timeHint level pause resume stop confirmStop show setting settingHint'],
  ['changelog', 'button title subtitle thisVersion current new improved fixed expandAll collapseOld updatedTo seeWhatsNew inThisUpdate'],
  ['collabLocal', 'tab sub.bookmarks sub.clips sub.actions delete err.badTime kind.highlight kind.action kind.question kind.note bookmark.timeHint bookmark.label bookmark.add bookmark.segment bookmark.empty clip.start clip.end clip.useNow clip.title clip.defaultTitle clip.create clip.creating clip.badRange clip.empty clip.status.pending clip.status.ready clip.status.failed clip.status.text_only clip.play clip.reveal clip.text clip.copyText action.placeholder action.owner action.due action.add action.import action.imported action.none action.empty action.filter.open action.filter.done action.filter.all action.complete action.reopen action.overdue action.fromSummary sidebar.todos todos.title todos.hint todos.empty ask.newThread ask.history ask.historyEmpty ask.deleteThread ask.followHint'],
];

export const WEB_ONLY_KEY_FAMILIES: readonly (readonly [family: string, names: string])[] = [
  ['bot', 'title intro connectGoogle connectMicrosoft connected disconnect disconnectHint needsReauth calendarConnected calendarFailed calendarRefused autoJoinTitle autoJoinOff autoJoinOrganizer autoJoinAll autoJoinAdminOnly consentNote hoursLeft noHours joinNowTitle joinNowPlaceholder joinNowButton joinNowDone upcomingTitle noUpcoming noLink willJoin willNotJoin forceJoin forceSkip followRule status.scheduled status.joining status.recording status.processing status.done status.failed status.canceled stop stopReason.stop_command stopReason.removed stopReason.user_stop error.bad_meeting_url error.bot_hours_needed error.too_many_bots error.too_many_requests error.bot_unavailable error.generic msRevokeHint needsAnswer'],
  ['team', 'title intro personal switcher useForNew switched newName type typeStandard typeStrict typeStandardHint typeStrictHint create membersCount role.owner role.admin role.member roleLabel roleOf tab.members tab.settings tab.projects tab.audit remove removeConfirm removed makeOwner transferConfirm transferred leave leaveConfirm left inviteTitle email emailPlaceholder sendInvite invited inviteHint expires revoke inviteBanner accept cancel joined formerTitle formerHint formerRow defaultVisibility vis.open vis.team vis.private applyExisting applyExistingHint save saved savedApplied linkSharing membersInvite consentRequired consentCheck deleteWorkspace deleteConfirm deleteNow projName projShared projPrivate projAdd projDelete projDeleteConfirm projHint auditHint auditExport auditEmpty auditSystem share shareTitle whoCanSee sharedWith sharedNobody addPerson sharedHint links linksOff linksNone linkN createLink linkOnce participants participantsHint external sendSummary sendNow sent notSent revokeLink linkRevoked removePerson close error.generic error.forbidden error.invite error.tooMany error.cannotSend unsub.title unsub.text unsub.button unsub.done unsub.bad formerDelete formerDeleteConfirm formerDeleted'],
  ['layout', 'tabSummary tabTranscript tabStats tabAsk statsTitle statsLength statsSpeech statsTurns statsEmpty statsFilterHint statsFilterActive statsFilterClear statsRename statsLoading statsTools searchPlaceholder searchNoResult layoutToTabs layoutToColumns resizeHint askPlaceholder askSend askExample askThinking askNoMatch askUnavailable askSources navSearch railExpand railCollapse liveTranslationOn liveTranslationOff liveTranslationToggle'],
  ['collab', 'tab.comments tab.bookmarks tab.clips tab.actions tab.ask open close delete timeHint comment.placeholder comment.send comment.reply comment.resolve comment.reopen comment.resolved comment.empty comment.removedAuthor bookmark.add bookmark.label bookmark.private bookmark.empty bookmark.highlight bookmark.action bookmark.question bookmark.note clip.create clip.start clip.end clip.title clip.empty clip.pending clip.ready clip.failed clip.text_only clip.share clip.copied action.placeholder action.add action.unassigned action.assignTo action.due action.import action.imported action.empty action.mineTitle action.mineEmpty ask.placeholder ask.send ask.thinking ask.withheld ask.noContext ask.sources ask.allTitle ask.allPlaceholder ask.privacy err.generic err.emailNotVerified err.badAssignee err.clipLength err.tooManyJobs err.upstream clipView.title clipView.missing clipView.textOnly'],
  ['v186', 'gpu.lostTitle gpu.lostBody gpu.gainedTitle gpu.gainedBody gpu.reason.no_card gpu.reason.driver_old gpu.reason.driver_broken gpu.reason.vram_low gpu.reason.pack_missing gpu.reason.load_failed gpu.redetect gpu.redetected gpu.packBrokenTitle gpu.packBrokenBody gpu.redownload gpu.useCpu asr.basicHint asr.cpuOnly asr.more asr.expert asr.back asr.moreHint asr.pinLabel asr.resetPins asr.expertWarn overload.gpuTitle overload.gpuBody overload.backToCpu overload.transTitle overload.transBody overload.reopen model.moreModels model.lessModels overview.asr overview.translate overview.summary overview.qa overview.sameAsSummary overview.cpu overview.gpu overview.pc overview.noGpu overview.cpuNote gpu.deletePack expert.label expert.hint pref.openDataFolder lt.moreLangs popup.title popup.sub popup.ok detect.anyApp detect.mutedTitle detect.restore dl.thisFile dl.otherTitle dl.otherBody dl.retry dl.gpuNotFound update.notReady asr.speedFast asr.speedNormal asr.speedSlow asr.accHigh asr.accGood asr.accDecent asr.groupCpu asr.groupGpu asr.sensevoiceName asr.sensevoiceFp32Name asr.downloading asr.redownload asr.delete asr.cancel summaryStatus.processing summaryStatus.summarizing summaryStatus.regenerating summaryStatus.completed summaryStatus.error sumLang.desc sumLang.hintDefault sumLang.hintNone voice.model.segmentation voice.model.embedding voice.helperMissing summaryModel.externalTitle summaryModel.externalBody overview.ownAi overview.external overview.notDownloaded'],
  ['summaryPanel', 'more'],
  ['v187', 'asr.switchTo details import.validating meeting.loadFailed shell.brandName shell.newMeeting shell.recording shell.byDate shell.byProject shell.viewBy shell.today shell.yesterday shell.thisWeek shell.lastWeek shell.loading shell.loadFailed shell.jumpToDay shell.prevMonth shell.nextMonth shell.clearDay shell.noneThatDay shell.noMeetings shell.noResults shell.clearSearch shell.more shell.people shell.report shell.reportFailed home.title home.inPerson home.online home.upload home.language home.microphone home.defaultMicrophone home.expected home.start home.openAndStart home.linkPlaceholder home.linkInvalid home.linkNote home.linkFailed home.consent home.calendar home.drop home.chooseFile home.batch home.noMicrophone home.recheck home.micSettings home.recent home.seeAll home.empty home.slogan home.recentFailed home.askPlaceholder home.askSend home.askNeedsModel home.goSettings start.savedDeviceTitle start.savedDevice start.micTitle start.mic start.systemTitle start.system start.permissionTitle start.permission start.otherTitle start.other rec.pause rec.resume rec.pausing rec.resuming rec.stopping lt.auto lt.modelPlaceholder lt.modelNotDownloaded lt.failedTitle lt.failedDownload lt.failedOwn lt.failedOther lt.download lt.useBuiltin hymt.inUse hymt.notUsed sum.failed sum.cancelledNoReload sum.savedNoReload sum.noContent sum.ready sum.readyFiltered sum.noText sum.noOllama sum.noModel sum.modelNotReady sum.checkFailed lang.add rec.fileName asr.chosenNotReady asr.chosenMissing sherpa.fireredCtc sherpa.fireredAed sherpa.qwen3 rec.statusRecording rec.statusPaused rec.pausedTitle rec.listening rec.speakHint rec.resumeHint shell.copyLink shell.linkCopied lang.question lang.use models.ready models.downloading models.needed models.download models.gpuPack models.summary models.translation models.speechFor models.listSeparator asr.status asr.autoNote asr.manualNote asr.backToAuto asr.noModelFor asr.cpuSlowNote onboard.langHint onboard.next onboard.filesTitle onboard.filesHint onboard.downloadStart onboard.later onboard.laterHint onboard.start onboard.back models.downloadShort models.hideMore models.needs24 sum.localReady sum.localNeeded sum.interrupted sum.externalNote sum.useBuiltin overview.packMissing lt.localReady lt.pausedTitle lt.pausedBody lt.localNeeded lt.sameLanguageHint lt.sameLanguageTest home.speechNeeded home.speechBetter home.speechDownloading home.includesGpu rec.transcribing rec.transcribingHint rec.behind rec.pausedCatchingUp rec.finishing empty.title empty.hint progress.working progress.copying progress.decoding progress.resampling progress.vad progress.transcribing progress.saving progress.complete progress.segment import.subtitle import.failed recover.intro recover.sentences recover.started recover.showing recover.more recover.deleting recover.recovering recover.confirmDelete recover.failed recover.deleteFailed recover.withAudio recover.noAudio models.optionalHeading models.downloadMore onboard.total home.more home.gpuMore models.speechForCard sum.loadingModel lang.taigiNote setup.speechTitle sum.needTitle sum.needBody sum.downloadedNow ai.connectTitle ai.connectHint ai.sends ai.sendsLive ai.back ai.unreachableTitle ai.unreachableBody retx.hint retx.failed files.of err.generic files.oldKept files.openFolder about.licenses about.privacy update.startup update.startupHint'],
  ['v189', 'shell.sidebar shell.openSidebar shell.pinSidebar shell.unpinSidebar settings.cat.language settings.cat.notifications settings.cat.recording settings.cat.data settings.cat.advanced sum.cpuSlow sum.cpuMeanwhile'],
  ['v1810', 'net.offline net.offlineDetail net.offlineDetailOwn net.signIn net.signedIn net.online net.sending meeting.onlineSummary sum.cloudButton sum.cloudDone sum.localLabel sum.sending sum.sendingSafe sum.cloudResult sum.secondFail consent.title consent.p1 consent.p2 consent.cancel consent.agree login.title login.body login.cancel account.tab account.signedOut account.signedOutBody account.signedIn account.stored account.signOut account.legendTitle account.legendGreen account.legendNavy err.signin err.expired err.consent err.done err.toolong err.busy err.busyMin err.offline err.server err.empty err.running err.keystore err.loginTimeout err.loginFailed err.storage err.useLocal err.retry speakers.count speakers.auto speakers.hint speakers.mismatch'],
  ['v1811', 'net.switch net.switchHint net.red net.green net.failed net.redTitle net.greenSignedIn net.greenSignedOut net.redDetail net.redDetailNoSync net.greenDetail net.greenDetailNoSync cloud.localOnly cloud.switchFirst cloud.signInRed onboard.switchFirst share.menu share.question share.button share.l1 share.l2 share.l3 share.l4 share.l5 share.h1 share.h2 share.h3 share.h4 share.h5 share.waiting share.waitsGreen share.waitsSync share.saved share.uploadTitle share.widenTitle share.linkTitle share.removeTitle share.upload share.agreeUpload share.widenYes share.createLink share.agreeLink share.removeYes share.changing share.uploads share.who2 share.who3 share.who4 share.newPeople share.redWaits share.notYet share.linkWarning share.linkExpires share.removeCopy share.removeInvited share.removeLink share.noTakeBack share.peopleTitle share.inviteNote share.inviteNoteLater share.removeEmail share.newEmail share.add share.peopleDone share.badEmail share.tooMany share.removing share.removingShort share.maybeCopy share.maybeCopyShort share.sending share.removeSending share.removeNotOpen share.waitsBoth share.removeWaitsGreen share.deleteKeepsCopy share.deleteMaybeCopy share.trashKept share.mergeNote share.stale share.agreeSend share.uploadAgain share.retry share.retrying share.copy share.copied share.copyFailed share.linkUntil share.linkOnline share.newLink share.newLinkTitle share.newLinkBody share.againTitle share.againBody share.againYes share.savedPending share.removeNothing share.removeLater sync.issue.signin sync.issue.other_account sync.issue.server sync.issue.gone sync.issue.owner_only sync.issue.not_ready sync.issue.too_big sync.issue.bad_package sync.issue.confirm_required sync.issue.email_not_verified sync.issue.terms_required sync.issue.ephemeral sync.issue.personal_is_private sync.issue.not_a_member sync.issue.no_people sync.issue.links_off sync.issue.too_many_invitations sync.issue.too_many_people sync.issue.too_many_shares sync.issue.people_need_level_4 sync.issue.too_many_imports sync.issue.upload_unknown sync.issue.other'],
  ['v19', 'stats.show stats.hide net.offShort sync.synced sync.syncedAt sync.sending sync.waiting sync.failed def.title def.hint def.confirmTitle def.body def.bodyPeople def.bodyLink def.yes def.later def.saved def.people colon paren sumopt.titleNew sumopt.titleAgain sumopt.template sumopt.extra sumopt.extraHint sumopt.cancel sumopt.start sumopt.again cerr.paused cerr.unverified cerr.tooshort cerr.refused cerr.update cerr.terms cerr.suspended cerr.deleted caption.openFailed summaryTabs.device summaryTabs.cloud ask.today ask.threeDays ask.week ask.month ask.year dev.title dev.gpu dev.cpu dev.noteGpu dev.noteCpu dev.noCard dev.noPack dev.scope dev.busy dev.fellBack keyword.listName keyword.saved keyword.undo keyword.failed record.onlyTitle record.onlyHint record.banner record.offer record.offerHint record.offerButton record.switched record.switchFailed record.emptyTitle record.emptyHint record.here record.online record.onlineHint record.openFailed caption.panelOn caption.panelOff caption.panelHint sum.synced asr.missing mark.button mark.hint mark.line mark.done mark.off mark.offConfirm mark.offHint mark.offLine mark.notice mark.noticeHint mark.noticeText mark.noticeCopied mark.noticeLine mark.failed mic.check mic.speak mic.ok mic.quiet mic.silent mic.failed mic.startSilent keyword.ask keyword.always phone.tab phone.intro phone.offline phone.enable phone.enableHint phone.firewall phone.error.portBusy phone.error.start phone.failed phone.pair phone.newCode phone.closeCode phone.scan phone.qrAlt phone.expires phone.expired phone.noNetwork phone.address phone.test phone.testOk phone.testFail phone.devices phone.noDevices phone.pairedAt phone.lastSeen phone.seeAll phone.seeAllHint phone.remove phone.removeConfirm phone.askTitle phone.askBody phone.askSeconds phone.allow phone.deny phone.askGone'],
  ['v215', 'keyword.open'],
  ['v212', 'rail.newRecording'],
  ['v20', 'rail.meetings rail.ask rail.online rail.offline home.hello.morning home.hello.afternoon home.hello.evening home.record home.recordSub home.online home.onlineSub home.upload home.uploadSub home.myTodos home.chip1 home.chip2 home.chip3 home.ask meeting.chip1 meeting.ask meeting.toTabs team.web period.day period.week period.month period.year period.empty period.noneDay period.count period.total period.earlier period.later cpu.aiPc'],
];

// Texts this program adds to the vocabulary: the message dialogs' own buttons (the back end reads
// them too), the names and hints of controls that had no text of their own, and where a speech
// model this version cannot download goes when placed by hand, and why a meeting whose recorded
// parts are missing cannot be continued, which work done after a merge its undo would lose, and why
// the export dialog's transcript switch is off for a PDF; what stopped a model download, the
// built-in models' names, and where another summary model is chosen; the speech model in use or
// missing before a recording, a damaged model file, and what a recovered recording brought back.
// parts are missing cannot be continued, and which work done after a merge its undo would lose,
// and what a package held that its columns could not take, and why a sign-in was refused.
// built-in models' names, and where another summary model is chosen; why the merge dialog leaves
// some meetings out; what the ask page and the meeting page say of a meeting in the trash or
// deleted for good; that a recording is being made into a copy the players play.
export const ADDED_KEY_FAMILIES: readonly (readonly [family: string, names: string])[] = [
  ['dialog', 'ok yes no'],
  ['short', 'report expected'],
  ['shell', 'notYet moreFor audioOff regenerateEdited regenerateAnyway programGone reconnect programRestarted programBack filePath notAFile filePaths'],
  ['models', 'byHand noChecksum fail.offline fail.goOnline fail.noConnection fail.connection fail.server fail.disk fail.mismatch fail.invalidFile fail.size'],
  ['modelName', 'calf young grown king found'],
  ['calendar', 'offlineSync outsideRead'],
  ['lcUi', 'offHint'],
  ['builtinModel', 'ready needed tooLarge otherModels chooseOther'],
  ['modelForm', 'probe.badAddress probe.unreachable probe.httpError probe.notOpenAi probe.offline'],
  ['recordingNotice', 'audioKept folderFallback saveFailed audioHeld audioSavedLater audioError audioRestored storageFailing storageOk quitLoses importFolderFallback folderGone quitLosesFolder storageRefused quitLosesRefused audioHeldFolder audioHeldRefused keptOnDisk audioHeldOnDisk filesNotSaved detailsNotSaved ffmpegMissing ffmpegMissingHint audioHeldFfmpeg'],
  ['resume', 'reason.partFiles reason.unsavedPart'],
  ['merge', 'lostWork kind.speakers kind.summary kind.transcript kind.notes kind.details kind.other leftOut err.noRecording'],
  ['v1810', 'err.quota err.loginUnverified err.locked'],
  // The Online account tab while the keyring that keeps the account stays locked.
  ['accountKeyring', 'title body unlock'],
  ['summaryPanel', 'madeBy'],
  // A meeting kept off the online service whose summary a model provider wrote.
  ['onlineSummary', 'localOnlySent'],
  ['export', 'pdfNoTranscript'],
  ['speechFiles', 'readyWith inUse downloadBetter damagedShort damagedHeader delete deleted deleteFailed noModelTitle noModelBody noModelDownload noModelDownloading recordWithout recordWithoutHint savedNoTranscript retranscribing'],
  ['recovered', 'audioAndLines audioOnly transcribing transcribed transcribeFailed noModel linesNoAudio linesAudioKept tailTranscribing tailTranscribed tailAdded tailFailed tailNoModel'],
  ['qvpkg', 'inTrash skippedInTrash repaired repair.not_a_time repair.not_a_number repair.not_a_text repair.too_long repair.missing repair.row_refused repair.untitled repair.projects repair.empty repair.more err.tooLarge progress.start progress.read progress.check progress.write progress.playable stop stopping stopped'],
  ['meetingType', 'general standup project_sync client retro interview one_on_one training'],
  // The summary's block editor: its block types and the menu beside each block.
  ['blockEditor', 'text heading1 heading2 heading3 heading3Hint bullet check checkHint placeholder blockMenu'],
  // The editor of older summaries made of sections: its right-click menu over the selected blocks.
  ['sectionsEditor', 'copyBlocks deleteBlocks'],
  // The online collaboration's reply form: whom a reply answers, and the button that drops it.
  ['collab', 'comment.replyingTo comment.cancelReply'],
  // What the meeting page's copy buttons put on the clipboard, and why an empty summary is not saved.
  ['meetingText', 'noTranscript transcriptTitle summaryTitle idLabel dateLabel copiedLabel emptySummary'],
  // The alerts of a recording that could not start, pause, resume or follow its live transcript.
  ['recAlert', 'initFailed pauseFailed resumeFailed startFailed listenerFailed runtimeFailed'],
  // The live view's warning when the microphone or the system audio cannot be reached.
  ['permission', 'bothTitle micTitle systemTitle noSystem noSystemEither'],
  // The meeting page without a meeting, without its details, or without its folder (or unable to open it).
  ['meetingPage', 'noneSelected detailsFailed noFolder folderFailed gone inTrash'],
  // The home page's overlay while a stopped recording is finished and saved.
  ['recStatus', 'finalizing saving'],
  // The confidence dot of a transcript line: its tooltip by band, and its accessible label.
  ['confidence', 'high good medium low label'],
  ['recovered', 'unknownError'],
  ['notFound', 'text'],
  // What a transcript line with no words shows.
  ['lineText', 'silence'],
  // Settings → Phone connection, when a code is asked for while phones may not connect.
  ['phoneLink', 'notRunning'],
  // Settings → Summary: a chosen built-in model that is gone and the one offered instead, a file the
  // size check set aside, a failed download, the download's cancel and the downloaded models' delete.
  ['builtinModel', 'gone goneFromFolder useInstead downloadInstead sizeCheck failed cancel onDisk deleteConfirm deleted deleteFailed'],
  // The summary-model form: a model pulled into Ollama, its progress and how it ended.
  ['ollamaPull', 'title placeholder button progress done notRunning already failed'],
  // Settings → Recording: the microphone test and what it heard.
  ['micCheck', 'button listening ok quiet silent failed'],
  // The steps after a summary that asked the model, in a meeting's usage.
  ['usage', 'task.title task.tags task.notesEnrichment task.summaryTranslation'],
  // The sentence of each kind of failure, which the back end's answers use too (i18n/failure.ts).
  ['failure', 'offline noNetwork nameNotResolved refused connectionLost redirectRefused serverError serverErrorPlain notOffered diskFull noPermission readOnly folderMissing notAFolder digestMismatch fileDamaged busyLibrary libraryFailed notAudio tooLong badValue meetingMissing ffmpegMissing noSummary alreadyRecording retranscriptionRunning microphoneFailed systemAudioFailed notChat speakerModelMissing diskFailed fileUnreadable unexpected localServerDown localAddressDown'],
  // The toasts' corner: its region and its close buttons.
  ['frame', 'notifications closeNotice'],
  // The clean-up banner's note while a batch import waits for the answer before the summary.
  ['cleanup', 'hintNoSummary'],
  // The name a batch's meeting gets when its title is left empty, shown in the empty title field.
  ['batch', 'untitled removeFile'],
  // A chosen meeting's chip on the ask page: its remove button, named for the meeting.
  ['ask', 'unchoose'],
  // The library's merge button, naming how many meetings are chosen.
  ['merge', 'buttonMany'],
  // The step a summary's failure offers: a model that reads more, the damaged model downloaded again,
  // a larger model where the model gave back its instructions, or another model where it writes none.
  ['summaryFailure', 'largerModel downloadAgain largerModelForSummary otherModel'],
  ['speakerFailure', 'getModels'],
  // The two automatic choices of a meeting's language, by name.
  ['meetingLang', 'auto autoTranslate'],
  // The Ask page's answer when nothing in the meetings was found to answer from.
  ['askPage', 'noMatch noWords inTrash sourceGone chipTrash chipGone filterNoneLeft filterSomeLeft filterMerged filterMergedAway filterNoneSearchable mergedInto mergedAway chipMerged'],
  // How many lines of a long transcript the meeting page has loaded so far, and what a line's time button does.
  ['transcriptView', 'loaded playFrom'],
  // What went wrong with a running recording's audio, by the kind the back end names.
  ['audioError', 'deviceDisconnected streamFailed processingFailed transcriptionFailed channelClosed initializationFailed configurationError permissionDenied bufferOverflow sampleRateUnsupported'],
  // The calendar tab's filing rules while they could not be read, and the button that reads them again.
  ['calendarRules', 'unread retry'],
  // The confirmation dialog's notice when its answer reached the program after the question's wait had ended.
  ['confirm', 'tooLate'],
  // An import that a kill ended, told at the next start: an audio file's before its meeting was
  // made, a package's with the meetings it kept and the way to finish it.
  ['importNotice', 'unfinished unfinishedHint packageUnfinished packageKeptOf packageNothingKept finishPackage'],
  // Why a merge's undo is refused once its days are over.
  ['merge', 'err.expired'],
  // The edit dialog of a prompt of the user's own that was deleted before it could be read.
  ['promptDialog', 'gone'],
  // The meeting page's summary when a package import or another window stored a newer one.
  ['summaryEdit', 'newerStored newerKept newerShown'],
  // Beside the earlier summary that a regeneration cut short by the program's end gave back.
  ['summaryPanel', 'regenInterrupted'],
  // The live assistant's project when it is no longer in the project list, or the list could not be read.
  ['copilotPanel', 'projectDeleted projectUnknown'],
  // A failed model download's further steps: the models folder for a copy, or a model already here.
  ['models', 'fail.openFolder fail.chooseOther'],
  // A speech model file cut short of its tensors, with a header no model has, or still being copied in.
  ['speechFiles', 'damagedCut damagedBadHeader damagedOtherModel copying'],
  // Settings → Summary: a model file that is damaged as its header and tensor table tell, or still
  // being copied in, and the list of such files.
  ['builtinModel', 'damagedCut damagedCutShort damagedNotModel damagedHeader copying damagedFiles'],
  // Settings → Summary: the chosen model is one summaries cannot use (an embedding model, a T5 model).
  ['builtinModel', 'unsupported partsMissing'],
  // The recording's microphone gone: another one still being tried, and the end of the tries.
  ['recordingNotice', 'micLostTrying micGone endedByAudio endedByAudioSaved endedByAudioUnsaved'],
  // The name of a bookmark's kind, read out with the list that chooses it.
  ['collab', 'bookmark.kind'],
  // The prompt the merge dialog's list of meetings opens on.
  ['merge', 'choose'],
  // The recipes' own name, one word in every language, on their buttons and their dialog's heading.
  ['recipesUi', 'name'],
  // The meeting page's empty transcript when its recording was transcribed and nothing was heard.
  ['emptyTranscript', 'heardNothingTitle heardNothingHint again'],
  // That the meeting page's recording is being made into a copy its player plays.
  ['player', 'preparing'],
  // A talk chart's point and a meeting's bar of shares, named in the language's own quotes and
  // punctuation: a chart of a Hindi or English interface showed the Chinese brackets.
  ['talkChart', 'pointTitle shareTitle'],
  // A person card's talk time after its meeting count, parted like the card's other figures.
  ['peopleCard', 'talk'],
  // The project page's source of an item (its meeting and section, its quote, its day and section)
  // and the lines of an opened version, marked with the language's own separator, quotes and bullet.
  ['projectPage', 'sourceTitle sourceQuote sourceDay line'],
  // Why the meeting page offers no new transcription of a meeting without its recording, and what
  // its failed run says when the recording went away after the page opened: both with the way back.
  ['retranscribe', 'noRecording recordingGone'],
  // What a summary run is doing, on the meeting page's progress line: a part of a long meeting, the
  // parts joined, the summary written, translated, or written in English.
  ['summaryStage', 'sections combining report translating english sectionsAgain waiting loading waitingPart loadingPart'],
  // What a recording that continued a meeting added when its speech came out as no line: the
  // meeting as it was with the part's audio, and how to get the part's lines.
  ['appendedPart', 'noLines noLinesHint'],
];

function expand(families: readonly (readonly [string, string])[]): string[] {
  return families.flatMap(([family, names]) => names.split(' ').map((name) => `${family}.${name}`));
}

export const SHARED_MESSAGE_KEYS: readonly string[] = expand(SHARED_KEY_FAMILIES);
export const WEB_ONLY_MESSAGE_KEYS: readonly string[] = expand(WEB_ONLY_KEY_FAMILIES);
export const ADDED_MESSAGE_KEYS: readonly string[] = expand(ADDED_KEY_FAMILIES);
export const MESSAGE_KEYS: readonly string[] = [...SHARED_MESSAGE_KEYS, ...WEB_ONLY_MESSAGE_KEYS, ...ADDED_MESSAGE_KEYS];
