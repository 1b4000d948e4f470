// The export dialog's rules without the page: the switches' defaults, the stored switches laid
// over them, the request sent, whether a run is offered, and what the answer says to the user.

import type { ContentOptions, ExportConflict, ExportResult, ExportSettings, ObsidianSettings } from '../bridge/names';

export type { ContentOptions, ExportConflict, ExportResult, ExportSettings, ObsidianSettings };
export type ExportFormat = ExportSettings['format'];
export const EXPORT_FORMATS: readonly ExportFormat[] = ['pdf', 'docx', 'markdown', 'obsidian'];

export const DEFAULT_OPTIONS: ContentOptions = {
  info: true,
  summary: true,
  summaryLang: 'main',
  notes: true,
  todos: true,
  transcript: true,
  transcriptSpeakers: true,
  transcriptTimes: true,
  translation: false,
  recipes: false,
  projectHistory: false,
  projectMeetings: 'none',
};

export type ExportTarget = { kind: 'meetings'; meetingIds: string[] } | { kind: 'project'; projectId: string };

export function withDefaults(stored: Partial<ContentOptions> | undefined): ContentOptions {
  return { ...DEFAULT_OPTIONS, ...(stored ?? {}) };
}

/** The switches sent: transcript extras off without a transcript; meetings carry no project parts. */
export function requestOptions(options: ContentOptions, target: ExportTarget): ContentOptions {
  const out = { ...options };
  if (!out.transcript) {
    out.transcriptSpeakers = false;
    out.transcriptTimes = false;
    out.translation = false;
  }
  if (target.kind === 'meetings') {
    out.projectHistory = false;
    out.projectMeetings = 'none';
  }
  return out;
}

/** Whether a document of the format shows the transcript: a PDF never does. */
export function formatHoldsTranscript(format: ExportFormat): boolean {
  return format !== 'pdf';
}

/** Whether the run button is offered. */
export function canRun(format: ExportFormat, options: ContentOptions, target: ExportTarget, vault: string | null): boolean {
  if (format === 'obsidian' && !(vault && vault.trim())) return false;
  if (target.kind === 'project') return true;
  return (
    options.info || options.summary || options.notes || options.todos || options.recipes || (options.transcript && formatHoldsTranscript(format))
  );
}

/** "vault\subfolder", or the vault alone. */
export function obsidianTarget(obsidian: ObsidianSettings): string {
  const vault = obsidian.vault ?? '';
  return obsidian.subfolder ? `${vault}\\${obsidian.subfolder}` : vault;
}

/** The last part of a path, whichever separator it uses. */
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}
