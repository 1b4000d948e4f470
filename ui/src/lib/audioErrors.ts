// The back end names a running recording's audio failure by one fixed English text per kind (its
// "recording-error" event); the notice says it in the interface language by these keys. One entry
// a line, the text in single quotes: the back end's tests read this file and fail on a text that
// one side has and the other lacks.
export const AUDIO_ERRORS: Readonly<Record<string, string>> = {
  'Audio device was disconnected': 'audioError.deviceDisconnected',
  'Audio stream encountered an error': 'audioError.streamFailed',
  'Audio processing failed': 'audioError.processingFailed',
  'Speech transcription failed': 'audioError.transcriptionFailed',
  'Audio channel was closed unexpectedly': 'audioError.channelClosed',
  'Failed to initialize audio system': 'audioError.initializationFailed',
  'Audio configuration error': 'audioError.configurationError',
  'Microphone permission denied': 'audioError.permissionDenied',
  'Audio buffer overflow': 'audioError.bufferOverflow',
  'Audio sample rate not supported': 'audioError.sampleRateUnsupported',
};
