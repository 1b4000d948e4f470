// The live assistant's settings as the pages hold them, and the values a page shows before the back
// end's have arrived.
import type { CopilotSettings } from '../bridge/names';

export type { CopilotSettings };

export const COPILOT_DEFAULTS: CopilotSettings = {
  enabled: false,
  notesEnabled: true,
  notesIntervalSec: 300,
  followUp: false,
  risk: false,
  lookup: false,
  actions: false,
  suggestIntervalSec: 180,
  maxConcurrent: 1,
  showInCaption: false,
  qaIncludePast: false,
  provider: 'summary',
  onlineAck: false,
  model: '',
  mergeSuggestions: true,
  defaultsVersion: 2,
};
