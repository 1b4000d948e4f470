// A recording app with the live assistant on, as the assistant's tests start it: the test sound
// server, the whisper stand-in writing each chunk as `script`, the model stand-in as the assistant's
// model.
import assert from 'node:assert/strict';
import path from 'node:path';
import { programPath, startWithFreshLibrary } from './harness.mjs';
import { spokenSentence } from './microphone.mjs';
import { startPulse } from './pulse.mjs';
import { writeWhisperModel } from './speech_models.mjs';
import { startStandIn } from './stand_in.mjs';

/** The live assistant on with nothing of its own to say soon: notes every 300 s, no suggestions. */
export const QUIET_ASSISTANT = {
  enabled: true, notesEnabled: true, notesIntervalSec: 300, followUp: false, risk: false, lookup: false, actions: false,
  suggestIntervalSec: 20, maxConcurrent: 1, showInCaption: false, qaIncludePast: false, provider: 'summary',
  onlineAck: false, model: '', mergeSuggestions: true, defaultsVersion: 2,
};

/**
 * The app, its sound server and model stand-in, and `configure`, which sets whisper tiny, the
 * stand-in's model and `assistant` again (the first run on the page chooses its own models), then
 * runs `alsoConfigure(app)`. `stepMs` slows each chunk's transcription.
 */
export async function whisperAssistantApp(t, { script, stepMs = 0, assistant = QUIET_ASSISTANT, alsoConfigure }) {
  const speech = spokenSentence(t);
  const pulse = await startPulse(t);
  const standIn = await startStandIn(t);
  const build = path.dirname(path.dirname(programPath()));
  const app = await startWithFreshLibrary(t, {
    ...standIn.env,
    PULSE_SERVER: pulse.server,
    TOVRINAX_WHISPER_DIR: path.join(build, 'tests', 'whisper-stand-in', '1.9.3'),
    WHISPER_STAND_IN_SCRIPT: script,
    WHISPER_STAND_IN_STEP_MS: String(stepMs),
  });
  writeWhisperModel(path.join(app.dataDir, 'models', 'whisper.cpp', 'ggml-tiny.bin'), 66 * 1048576);
  const configure = async () => {
    await app.call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny' });
    await app.call('api_save_model_config', { provider: 'ollama', model: 'm', whisperModel: 'small', apiKey: null, ollamaEndpoint: standIn.url() });
    assert.equal((await app.call('copilot_set_settings', { settings: assistant })).enabled, assistant.enabled);
    if (alsoConfigure) await alsoConfigure(app);
  };
  await configure();
  return { speech, pulse, standIn, app, configure };
}
