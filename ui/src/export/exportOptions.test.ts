import { describe, expect, it } from 'vitest';
import { DEFAULT_OPTIONS, canRun, fileName, obsidianTarget, requestOptions, withDefaults, type ExportTarget } from './exportOptions';

describe('export dialog rules', () => {
  it('fills stored switches with the defaults and sends the transcript extras only with a transcript', () => {
    const stored = withDefaults({ transcript: false, translation: true, projectMeetings: 'files' });
    expect(stored.info).toBe(true);
    const sent = requestOptions(stored, { kind: 'meetings', meetingIds: ['m'] });
    expect(sent).toMatchObject({ transcript: false, transcriptSpeakers: false, transcriptTimes: false, translation: false });
    expect(sent.projectMeetings).toBe('none');
    expect(requestOptions(stored, { kind: 'project', projectId: 'p' }).projectMeetings).toBe('files');
  });

  it('offers a run only when something would be written', () => {
    const meetings: ExportTarget = { kind: 'meetings', meetingIds: ['m'] };
    const onlyTranscript = { ...DEFAULT_OPTIONS, info: false, summary: false, notes: false, todos: false };
    expect(canRun('docx', onlyTranscript, meetings, null)).toBe(true);
    expect(canRun('pdf', onlyTranscript, meetings, null)).toBe(false);
    expect(canRun('obsidian', DEFAULT_OPTIONS, meetings, '  ')).toBe(false);
    expect(canRun('obsidian', DEFAULT_OPTIONS, meetings, '/vault')).toBe(true);
    expect(canRun('pdf', onlyTranscript, { kind: 'project', projectId: 'p' }, null)).toBe(true);
  });

  it('names files and the vault target', () => {
    expect(fileName('/a/b/2024-05-01 Weekly.docx')).toBe('2024-05-01 Weekly.docx');
    expect(fileName('C:\\x\\n.md')).toBe('n.md');
    expect(obsidianTarget({ vault: '/v', subfolder: 'Tovrinax', wikilinks: true, autoExport: false })).toBe('/v\\Tovrinax');
    expect(obsidianTarget({ vault: '/v', subfolder: '', wikilinks: true, autoExport: false })).toBe('/v');
  });
});
