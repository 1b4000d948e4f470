// The browser events one part of a page sends another through `window` (the back end's events
// are in ../bridge/names), each name written here once. Pages dispatch them with
// `new CustomEvent(WindowEvent.x, { detail })` and listen with `useWindowEvent`.
export const WindowEvent = {
  /** {time} in seconds: the meeting's player seeks there. */
  seek: 'tovrinax:seek',
  /** {meetingId, question}: the meeting page's question pane takes the question. */
  askMeeting: 'mirola:ask-meeting',
  /** {path?}: the audio import dialog opens, with the file when one is given. */
  openImport: 'tovrinax:open-import',
  openBatchImport: 'open-batch-import',
  /** {path?, policy?}: the package import opens on that package (else the file dialog), with that policy chosen. */
  openPackageImport: 'open-qvpkg-import',
  openAbout: 'tovrinax:open-about',
  /** The version whose notes to show first, or none. */
  openReleaseNotes: 'tovrinax:open-release-notes',
  openTrash: 'tovrinax:open-trash',
  reportProblem: 'tovrinax:report-problem',
  /** The address changed (the router's own navigation). */
  location: 'tovrinax:location',
  /** A settings tab to show. */
  settingsTab: 'tovrinax:settings-tab',
  expertMode: 'tovrinax:expert-mode',
  /** {provider, model}: the chosen speech model changed. */
  asrModel: 'tovrinax:asr-model',
  /** A model file was downloaded or removed. */
  modelsChanged: 'tovrinax:models-changed',
  templatesChanged: 'tovrinax:templates-changed',
  /** {meetingId}: that meeting's summary panel makes its summary again, asking for the options first. */
  regenerateSummary: 'tovrinax:regenerate-summary',
  bookmarkAdded: 'tovrinax:bookmark-added',
  /** A start was asked for while the home page is open. */
  startRecordingFromSidebar: 'start-recording-from-sidebar',
  /** The open home page takes the start flag at once (a continuation prepared elsewhere). */
  autoStartRecording: 'auto-start-recording',
  /** The meeting list is read again. */
  meetingsChanged: 'meetings-changed',
  meetingPartsChanged: 'meeting-parts-changed',
  projectsChanged: 'projects-changed',
  peopleChanged: 'people-changed',
  /** true or false: the transcript's confidence marks were switched on or off. */
  confidenceIndicatorChanged: 'confidenceIndicatorChanged',
} as const;

export type WindowEventName = (typeof WindowEvent)[keyof typeof WindowEvent];
