// Naming a speaker of the meeting: the name typed, an attendee of the meeting's calendar event or
// one of the enrolled people; the back end learns the voice for that person and may ask to confirm
// when the voice differs from theirs.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { askBeforeGoingOn } from '../config/misc';
import { formatNumber, getActiveLanguage, useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { Command } from '../bridge/names';
import { logFailure } from '../lib/failure';
import { LimitedInput } from '../components/LimitedText';
import { SPEAKER_NAME_MAX } from '../lib/chars';

export interface Person {
  id: string;
  name: string;
}

// White space and the marks that show nothing (the direction marks of right-to-left text, a
// zero-width space) at a name's ends.
const edges = /^[\s\u00AD\u034F\u061C\u180E\u200B-\u200F\u202A-\u202E\u2060-\u2064\u2066-\u2069\uFEFF]+|[\s\u00AD\u034F\u061C\u180E\u200B-\u200F\u202A-\u202E\u2060-\u2064\u2066-\u2069\uFEFF]+$/g;

/** A name in the form in which the back end takes two names for one person: without those edges,
 * full-width Latin letters as ASCII, lower-cased and composed, so that "Émile" pasted from a Mac
 * and "Ａｌｉｃｅ" typed with a Japanese input method are the people enrolled as "Émile" and "Alice". */
export const personNameForm = (name: string) =>
  name
    .replace(edges, '')
    .replace(/[\uFF01-\uFF5E]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0))
    .toLowerCase()
    .normalize('NFC');

/** The rename hint: a known person, a new name, or "pick one". */
export function renameHint(text: string, people: readonly Person[]): 'speaker.rename.known' | 'speaker.rename.new' | 'speaker.rename.pick' {
  const wanted = personNameForm(text);
  if (!wanted) return 'speaker.rename.pick';
  return people.some((person) => personNameForm(person.name) === wanted) ? 'speaker.rename.known' : 'speaker.rename.new';
}

/** The names offered: the event's attendees who are not enrolled people (marked), then the enrolled people. */
export function renameChoices(attendees: readonly string[], people: readonly Person[]): { name: string; attendee: boolean }[] {
  const seen = new Set(people.map((person) => personNameForm(person.name)));
  const choices: { name: string; attendee: boolean }[] = [];
  for (const attendee of attendees) {
    const name = attendee.trim();
    if (!name || seen.has(personNameForm(name))) continue;
    seen.add(personNameForm(name));
    choices.push({ name, attendee: true });
  }
  return [...choices, ...people.map((person) => ({ name: person.name, attendee: false }))];
}

/** Renames through the voice-learning command, confirming once when the back end asks. */
export async function renameSpeaker(
  meetingId: string,
  speakerKey: string,
  name: string,
  people: readonly Person[],
  t: (key: string, values?: Record<string, unknown>) => string,
  /** The known voice meant, when the caller knows it (a suggestion being confirmed). */
  voiceprintId?: string | null,
): Promise<void> {
  const displayName = name.trim();
  const person = displayName ? people.find((p) => personNameForm(p.name) === personNameForm(displayName)) : undefined;
  const args = { meetingId, speakerKey, displayName, voiceprintId: voiceprintId ?? person?.id ?? null };
  let answer = await invoke(Command.speaker_rename_learn, { ...args, force: false });
  if (answer?.kind === 'needsConfirm') {
    const sure = await askBeforeGoingOn(t('speakerUi.x3', { name: answer.personName ?? '', sim: formatNumber(answer.similarity ?? 0, getActiveLanguage(), 2) }));
    if (!sure) return;
    answer = await invoke(Command.speaker_rename_learn, { ...args, force: true });
  }
  if (answer?.kind === 'learned') toast.success(t('speakerUi.x1', { name: answer.personName ?? displayName, n: answer.samples ?? 0 }));
  else if (answer?.kind === 'notLearned' && answer.reason === 'too_short') toast.info(t('speakerUi.x2'));
}

export function RenameSpeakerDialog({
  meetingId,
  speakerKey,
  label,
  current,
  onClose,
  onRenamed,
}: {
  meetingId: string;
  speakerKey: string | null;
  label: string;
  current: string;
  onClose: () => void;
  onRenamed: () => void;
}) {
  const t = useT();
  const [text, setText] = useState(current);
  const [people, setPeople] = useState<Person[]>([]);
  const [attendees, setAttendees] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (!speakerKey) return;
    setText(current);
    invoke(Command.voiceprint_list)
      .catch(logFailure(Command.voiceprint_list, null))
      .then((list) => setPeople(Array.isArray(list) ? list : []));
    invoke(Command.calendar_meeting_link, { meetingId })
      .catch(logFailure(Command.calendar_meeting_link, null))
      .then((view) => setAttendees(view?.link?.attendees ?? []));
  }, [speakerKey, current, meetingId]);

  const save = async (name: string) => {
    if (!speakerKey) return;
    setSaving(true);
    try {
      await renameSpeaker(meetingId, speakerKey, name, people, t);
      onRenamed();
      onClose();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog open={!!speakerKey} onOpenChange={(open) => !open && onClose()}>
      <DialogContent data-testid="rename-speaker">
        <DialogHeader>
          <DialogTitle>{t('speaker.rename.title')}</DialogTitle>
          <DialogDescription>{t('speaker.rename.desc', { label })}</DialogDescription>
        </DialogHeader>
        <LimitedInput
          data-testid="rename-speaker-name"
          list="rename-speaker-people"
          limit={SPEAKER_NAME_MAX}
          value={text}
          placeholder={label}
          onText={setText}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !saving) void save(text);
          }}
          className="rounded-md border px-3 py-2 text-sm"
        />
        <datalist id="rename-speaker-people" data-testid="rename-speaker-choices">
          {renameChoices(attendees, people).map((choice) =>
            choice.attendee ? (
              <option key={`attendee:${choice.name}`} value={choice.name}>
                {t('speaker.rename.attendee')}
              </option>
            ) : (
              <option key={`person:${choice.name}`} value={choice.name} />
            ),
          )}
        </datalist>
        <p className="text-xs text-muted-foreground">{t(renameHint(text, people))}</p>
        <DialogFooter className="gap-2">
          <Button variant="ghost" disabled={saving} onClick={() => void save('')}>
            {t('speaker.rename.reset')}
          </Button>
          <Button variant="outline" disabled={saving} onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button data-testid="rename-speaker-save" disabled={saving} onClick={() => void save(text)}>
            {t('common.save')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
