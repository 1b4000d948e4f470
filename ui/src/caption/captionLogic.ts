// The caption page's memory: the caption lines of the running recording, merged by their
// sequence ids so that each line is updated in place as its translation goes on.
import { TRANSLATOR_DEFAULTS } from '../config/liveTranslation';
import type { CaptionLine, TranslatorSettings } from '../bridge/names';

// The translator's settings record, as the settings page reads it.
export type CaptionSettings = TranslatorSettings;
export const DEFAULT_CAPTION_SETTINGS: CaptionSettings = TRANSLATOR_DEFAULTS;

export const KEPT_LINES = 30;

const shares = (a: CaptionLine, b: CaptionLine) => a.ids.some((id) => b.ids.includes(id));

/** The new line in place of the first line sharing an id (the others sharing one removed), else appended. */
export function mergeCaptionLine(lines: CaptionLine[], line: CaptionLine, keep = KEPT_LINES): CaptionLine[] {
  const first = lines.findIndex((kept) => shares(kept, line));
  let next: CaptionLine[];
  if (first === -1) next = [...lines, line];
  else next = [...lines.slice(0, first), line, ...lines.slice(first + 1).filter((kept) => !shares(kept, line))];
  return next.slice(-Math.max(1, keep));
}

export const clampFontSize = (size: number) => Math.min(72, Math.max(12, size));
export const smallFontSize = (size: number) => Math.max(11, Math.round(0.55 * size));

/** Whether the source text shows above the translation. */
export const showsSource = (line: CaptionLine, showOriginal: boolean) => showOriginal || line.status !== 'done';
