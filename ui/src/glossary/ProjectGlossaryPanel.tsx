// The project page's glossary: the names, companies, products and terms that correct the
// project's transcripts. Terms are listed, found, added and edited in place, deleted, pasted as a
// list, imported from and exported to CSV, and suggested by the language model from the
// project's meetings; a switch says whether every meeting is also corrected by the model.
import { BookOpen, ChevronDown, ChevronRight, ClipboardPaste, Download, Loader2, Pin, Plus, Search, Sparkles, Trash2, Upload } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { invoke } from '../bridge';
import { changeLlmOption } from '../bridge/stored';
import { Button } from '../components/ui/button';
import { QuestionDialog } from '../components/ui/question';
import { joinList, useLanguage, useT } from '../i18n';
import { readLocal, writeLocal } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { cn } from '../lib/utils';
import { useChosen } from '../lib/useChosen';
import { useNewestAnswer } from '../lib/useNewestAnswer';
import {
  CATEGORIES,
  CATEGORY_KEYS,
  categoryKey,
  draftOf,
  NEW_TERM,
  OPEN_KEY,
  splitTermList,
  termMatches,
  type Category,
  type GlossaryTerm,
  type TermDraft,
} from './terms';
import { AppEvent, Command, type LlmOptions } from '../bridge/names';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { LimitedInput } from '../components/LimitedText';


/** The editor of one term, in place of its row (or above the list for a new one). */
function TermEditor({
  initial,
  saving,
  onSave,
  onCancel,
}: {
  initial: TermDraft;
  saving: boolean;
  onSave: (draft: TermDraft) => void;
  onCancel: () => void;
}) {
  const t = useT();
  const { lang } = useLanguage();
  const [term, setTerm] = useState(initial.term);
  const [misheard, setMisheard] = useState(joinList(initial.misheard, lang));
  const [category, setCategory] = useState(initial.category);
  const [note, setNote] = useState(initial.note);
  const [pinned, setPinned] = useState(initial.pinned);
  const ready = term.trim() !== '' && !saving;
  const save = () => ready && onSave({ term: term.trim(), misheard: splitTermList(misheard), category, note: note.trim(), pinned });
  const keys = (event: KeyboardEvent) => {
    if (event.key === 'Escape') onCancel();
  };
  return (
    <div data-testid="glossary-editor" className="flex flex-col gap-2 rounded-md border border-navy/40 bg-navy-soft/40 p-2" onKeyDown={keys}>
      <div className="grid grid-cols-2 gap-2">
        <LimitedInput
          autoFocus
          data-testid="glossary-term"
          value={term}
          limit={60}
          placeholder={t('glossaryUi.s1')}
          onText={setTerm}
          className="rounded-md border px-2 py-1 text-sm"
        />
        <input
          data-testid="glossary-misheard"
          value={misheard}
          placeholder={t('glossaryUi.s2')}
          onChange={(event) => setMisheard(event.target.value)}
          className="rounded-md border px-2 py-1 text-sm"
        />
        <select
          data-testid="glossary-category"
          value={category}
          aria-label={t('glossaryUi.s23')}
          onChange={(event) => setCategory(event.target.value as Category)}
          className="rounded-md border bg-white px-2 py-1 text-sm"
        >
          {CATEGORIES.map((name) => (
            <option key={name} value={name}>
              {t(CATEGORY_KEYS[name])}
            </option>
          ))}
        </select>
        <input
          data-testid="glossary-note"
          value={note}
          placeholder={t('glossaryUi.s3')}
          onChange={(event) => setNote(event.target.value)}
          onKeyDown={(event) => event.key === 'Enter' && save()}
          className="rounded-md border px-2 py-1 text-sm"
        />
      </div>
      <div className="flex items-center gap-2">
        <label className="flex items-center gap-1 text-xs">
          <input type="checkbox" data-testid="glossary-pinned" checked={pinned} onChange={(event) => setPinned(event.target.checked)} />
          {t('glossaryUi.x1')}
        </label>
        <span className="flex-1" />
        <Button size="sm" variant="outline" onClick={onCancel}>
          {t('glossaryUi.s5')}
        </Button>
        <Button size="sm" data-testid="glossary-save" disabled={!ready} onClick={save}>
          {saving && <Loader2 className="animate-spin" />}
          {t('glossaryUi.s4')}
        </Button>
      </div>
    </div>
  );
}

function useAutoCorrect() {
  // Once the switch is used, its own write answers the options: a first read that comes later is older.
  const { value: options, choose, fill, set: setOptions } = useChosen<Partial<LlmOptions> | null>(null);
  useEffect(() => {
    let live = true;
    invoke(Command.llm_options_get).then(
      (answer) => live && fill(answer ?? {}),
      () => live && fill(null),
    );
    return () => {
      live = false;
    };
  }, [fill]);
  const set = async (on: boolean) => {
    const previous = options;
    choose({ ...(options ?? {}), glossaryAutoCorrect: on });
    try {
      setOptions(await changeLlmOption('glossaryAutoCorrect', on));
    } catch (error) {
      setOptions(previous);
      toast.error(errorText(error));
    }
  };
  // Ticked until the options are read, and when they lack the switch.
  return { on: options?.glossaryAutoCorrect !== false, set };
}

export function ProjectGlossaryPanel({ projectId, projectName }: { projectId: string; projectName: string }) {
  const t = useT();
  const { lang } = useLanguage();
  const [open, setOpen] = useState(() => readLocal(OPEN_KEY) === '1');
  const [terms, setTerms] = useState<GlossaryTerm[]>([]);
  const [search, setSearch] = useState('');
  const [editing, setEditing] = useState<'new' | string | null>(null);
  const [saving, setSaving] = useState(false);
  const [pasting, setPasting] = useState(false);
  const [pasted, setPasted] = useState('');
  const [finding, setFinding] = useState(false);
  const [suggestions, setSuggestions] = useState<TermDraft[] | null>(null);
  const [ticked, setTicked] = useState<Set<number>>(new Set());
  const [deleting, setDeleting] = useState<GlossaryTerm | null>(null);
  const autoCorrect = useAutoCorrect();

  // Reads overlap (the opening's and an import's): the terms an import brought are not taken away
  // by an older answer.
  const beginListRead = useNewestAnswer();
  const load = useCallback(async () => {
    const mayShow = beginListRead();
    try {
      const list = await invoke(Command.glossary_list, { projectId });
      if (mayShow()) setTerms(Array.isArray(list) ? list : []);
    } catch (error) {
      if (mayShow()) toast.error(t('glossaryUi.s6', { v1: errorText(error) }));
    }
  }, [projectId, t, beginListRead]);
  useEffect(() => {
    setEditing(null);
    setSuggestions(null);
    void load();
  }, [load]);
  // A package imported while the page is open may bring terms of this project; a term being
  // edited stays as the user left it.
  useBridgeEvent(AppEvent.meetings_imported, () => void load());

  const shown = useMemo(() => terms.filter((term) => termMatches(term, search)), [terms, search]);

  const toggle = () => {
    const next = !open;
    setOpen(next);
    writeLocal(OPEN_KEY, next ? '1' : '0');
  };

  const save = async (draft: TermDraft) => {
    setSaving(true);
    try {
      await invoke(Command.glossary_save, { projectId, id: editing === 'new' ? null : editing, term: draft });
      setEditing(null);
      await load();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setSaving(false);
    }
  };

  const remove = async (term: GlossaryTerm) => {
    try {
      await invoke(Command.glossary_delete, { id: term.id });
      await load();
    } catch (error) {
      toast.error(errorText(error));
    }
  };

  const addPasted = async () => {
    try {
      const answer = await invoke(Command.glossary_import_text, { projectId, text: pasted });
      toast.success(t('glossaryUi.s8', { v1: answer?.added ?? 0, v2: answer?.merged ?? 0 }));
      setPasted('');
      setPasting(false);
      await load();
    } catch (error) {
      toast.error(errorText(error));
    }
  };

  const importCsv = async () => {
    try {
      const answer = await invoke(Command.glossary_import_csv, { projectId });
      // Null: the file dialog was closed.
      if (!answer) return;
      toast.success(t('glossaryUi.s9', { v1: answer.added, v2: answer.merged }));
      await load();
    } catch (error) {
      toast.error(errorText(error));
    }
  };

  const exportCsv = async () => {
    try {
      const written = await invoke(Command.glossary_export_csv, { projectId, fileName: t('glossaryUi.s10', { v1: projectName }) });
      if (written) toast.success(t('glossaryUi.s11'));
    } catch (error) {
      toast.error(errorText(error));
    }
  };

  const find = async () => {
    setFinding(true);
    try {
      const found = await invoke(Command.glossary_suggest, { projectId });
      const list = Array.isArray(found) ? found : [];
      if (list.length === 0) {
        toast.info(t('glossaryUi.x2'));
        setSuggestions(null);
        return;
      }
      setSuggestions(list);
      setTicked(new Set(list.map((_, index) => index)));
    } catch (error) {
      toast.error(t('glossaryUi.s12', { v1: errorText(error) }));
    } finally {
      setFinding(false);
    }
  };

  const addSuggestions = async () => {
    if (!suggestions) return;
    const chosen = suggestions.filter((_, index) => ticked.has(index));
    try {
      const answer = await invoke(Command.glossary_import_terms, {
        projectId,
        terms: chosen.map((s) => ({ term: s.term, misheard: s.misheard ?? [], category: s.category, note: s.note ?? '', pinned: false })),
      });
      toast.success(t('glossaryUi.s13', { n: (answer?.added ?? 0) + (answer?.merged ?? 0) }));
      setSuggestions(null);
      await load();
    } catch (error) {
      toast.error(errorText(error));
    }
  };

  const tool = 'flex items-center gap-1 rounded-md border bg-white px-2 py-1 text-xs hover:bg-accent disabled:opacity-50';

  return (
    <section data-testid="project-glossary" data-open={open ? 'true' : 'false'} className="rounded-lg border bg-white">
      <button type="button" data-testid="project-glossary-toggle" aria-expanded={open} className="flex w-full items-center gap-1 px-3 py-2 text-left" onClick={toggle}>
        {open ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
        <BookOpen className="h-4 w-4" />
        <span className="font-semibold">{t('glossaryUi.x3')}</span>
        <span data-testid="glossary-count" className="ml-auto text-xs text-muted-foreground">
          {t('glossaryUi.x4', { n: terms.length })}
        </span>
      </button>
      {open && (
        <div className="flex flex-col gap-2 border-t px-3 py-2">
          <p className="text-xs text-muted-foreground">{t('glossaryUi.s14')}</p>
          <div className="flex flex-wrap items-center gap-1.5">
            <label className="flex min-w-[8rem] flex-1 items-center gap-1 rounded-md border px-2 focus-within:ring-2 focus-within:ring-ring">
              <Search className="h-3.5 w-3.5 text-muted-foreground" />
              <input
                data-testid="glossary-search"
                value={search}
                placeholder={t('glossaryUi.s15')}
                aria-label={t('glossaryUi.s15')}
                onChange={(event) => setSearch(event.target.value)}
                className="min-w-0 flex-1 bg-transparent py-1 text-sm outline-none"
              />
            </label>
            <button type="button" data-testid="glossary-add" className={tool} onClick={() => setEditing('new')}>
              <Plus className="h-3.5 w-3.5" />
              {t('glossaryUi.x5')}
            </button>
            <button type="button" data-testid="glossary-paste" aria-expanded={pasting} className={tool} onClick={() => setPasting((p) => !p)}>
              <ClipboardPaste className="h-3.5 w-3.5" />
              {t('glossaryUi.s16')}
            </button>
            <button type="button" data-testid="glossary-import" className={tool} onClick={() => void importCsv()}>
              <Upload className="h-3.5 w-3.5" />
              {t('glossaryUi.x6')}
            </button>
            <button type="button" data-testid="glossary-export" className={tool} disabled={terms.length === 0} onClick={() => void exportCsv()}>
              <Download className="h-3.5 w-3.5" />
              {t('glossaryUi.x7')}
            </button>
            <button type="button" data-testid="glossary-find" className={tool} disabled={finding} onClick={() => void find()}>
              {finding ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <Sparkles className="h-3.5 w-3.5" />}
              {t('glossaryUi.x8')}
            </button>
            <label className="ml-auto flex items-center gap-1 text-xs" title={t('glossaryUi.s17')}>
              <input type="checkbox" data-testid="glossary-auto" checked={autoCorrect.on} onChange={(event) => void autoCorrect.set(event.target.checked)} />
              {t('glossaryUi.s18')}
            </label>
          </div>
          {pasting && (
            <div data-testid="glossary-paste-box" className="flex flex-col gap-1">
              <textarea
                data-testid="glossary-paste-text"
                value={pasted}
                rows={4}
                placeholder={t('glossaryUi.s19')}
                onChange={(event) => setPasted(event.target.value)}
                className="rounded-md border p-2 text-sm"
              />
              <Button size="sm" data-testid="glossary-paste-add" className="self-end" disabled={!pasted.trim()} onClick={() => void addPasted()}>
                {t('glossaryUi.s20')}
              </Button>
            </div>
          )}
          {suggestions && (
            <div data-testid="glossary-suggestions" className="flex flex-col gap-1 rounded-md border border-amber-200 bg-amber-50 p-2 text-sm">
              <p className="text-xs font-medium">{t('glossaryUi.s21')}</p>
              {suggestions.map((suggestion, index) => (
                <label key={index} className="flex items-start gap-2">
                  <input
                    type="checkbox"
                    data-testid="glossary-suggestion"
                    className="mt-1"
                    checked={ticked.has(index)}
                    onChange={(event) =>
                      setTicked((before) => {
                        const next = new Set(before);
                        if (event.target.checked) next.add(index);
                        else next.delete(index);
                        return next;
                      })
                    }
                  />
                  <span>
                    <strong>{suggestion.term}</strong> <span className="text-xs text-muted-foreground">{t(categoryKey(suggestion.category))}</span>
                    {suggestion.misheard?.length > 0 && <span className="ml-2 text-xs">{t('glossaryUi.x9', { list: suggestion.misheard.join(', ') })}</span>}
                    {suggestion.note && <span className="block text-xs text-muted-foreground">{suggestion.note}</span>}
                  </span>
                </label>
              ))}
              <div className="flex justify-end gap-2">
                <Button size="sm" variant="outline" onClick={() => setSuggestions(null)}>
                  {t('glossaryUi.s5')}
                </Button>
                <Button size="sm" data-testid="glossary-suggestions-add" disabled={ticked.size === 0} onClick={() => void addSuggestions()}>
                  {t('glossaryUi.x10', { n: ticked.size })}
                </Button>
              </div>
            </div>
          )}
          {editing === 'new' && <TermEditor initial={NEW_TERM} saving={saving} onSave={(draft) => void save(draft)} onCancel={() => setEditing(null)} />}
          {shown.length === 0 ? (
            <p data-testid="glossary-empty" className="py-2 text-sm text-muted-foreground">
              {t(terms.length === 0 ? 'glossaryUi.x11' : 'glossaryUi.x12')}
            </p>
          ) : (
            <table data-testid="glossary-table" className="w-full table-fixed text-sm">
              <thead>
                <tr className="text-left text-xs text-muted-foreground">
                  <th className="w-[28%] py-1 font-medium">{t('glossaryUi.s1')}</th>
                  <th className="w-[28%] py-1 font-medium">{t('glossaryUi.s22')}</th>
                  <th className="w-[14%] py-1 font-medium">{t('glossaryUi.s23')}</th>
                  <th className="py-1 font-medium">{t('glossaryUi.s24')}</th>
                  <th className="w-7" />
                </tr>
              </thead>
              <tbody>
                {shown.map((term) =>
                  editing === term.id ? (
                    <tr key={term.id}>
                      <td colSpan={5} className="py-1">
                        <TermEditor initial={draftOf(term)} saving={saving} onSave={(draft) => void save(draft)} onCancel={() => setEditing(null)} />
                      </td>
                    </tr>
                  ) : (
                    <tr
                      key={term.id}
                      data-testid="glossary-row"
                      data-term={term.term}
                      className="group cursor-pointer border-t hover:bg-accent/60"
                      onClick={() => setEditing(term.id)}
                    >
                      <td className="truncate py-1 pr-2 font-medium">
                        {term.pinned && <Pin aria-label={t('glossaryUi.x1')} className="mr-1 inline h-3 w-3 text-navy" />}
                        {term.term}
                      </td>
                      <td className="truncate py-1 pr-2 text-muted-foreground">{joinList(term.misheard ?? [], lang)}</td>
                      <td className="truncate py-1 pr-2 text-xs">{t(categoryKey(term.category))}</td>
                      <td className="truncate py-1 pr-2 text-xs text-muted-foreground">{term.note}</td>
                      <td className="py-1">
                        <button
                          type="button"
                          data-testid="glossary-delete"
                          title={t('glossaryUi.s25')}
                          aria-label={t('glossaryUi.s25')}
                          className={cn('rounded p-0.5 text-muted-foreground opacity-0 hover:text-brand-text focus:opacity-100 group-hover:opacity-100')}
                          onClick={(event) => {
                            event.stopPropagation();
                            setDeleting(term);
                          }}
                        >
                          <Trash2 className="h-3.5 w-3.5" />
                        </button>
                      </td>
                    </tr>
                  ),
                )}
              </tbody>
            </table>
          )}
        </div>
      )}
      <QuestionDialog
        testId="glossary-delete-question"
        question={deleting ? { title: t('glossaryUi.s7', { v1: deleting.term }), yes: t('glossaryUi.s25'), no: t('glossaryUi.s5'), danger: true } : null}
        onAnswer={(yes) => {
          const term = deleting;
          setDeleting(null);
          if (yes && term) void remove(term);
        }}
      />
    </section>
  );
}
