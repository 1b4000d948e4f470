// The recipe dialog of a meeting or a project: the recipes that fit the target, a run streamed
// as it is written (stoppable), the stored runs of the chosen recipe, the editor of the user's
// own recipes, and for the example recipe the template it makes.
import { Copy, Loader2, Plus, Sparkles, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { labelColon, useDateFormat, useLanguage, useT } from '../i18n';
import { MarkdownView } from '../components/MarkdownView';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { checklistFromLines } from './collabText';
import { AppEvent, Command, type Recipe, type RecipeRun, type RecipeRunResult } from '../bridge/names';
import { failureText } from '../i18n/failure';
import { LimitedInput, LimitedTextarea } from '../components/LimitedText';

export type RecipeScope = Recipe['scope'];

export type { Recipe };

export type RecipeTarget = { kind: 'meeting'; meetingId: string; title?: string } | { kind: 'project'; projectId: string; title?: string };

/** The recipes a target can run, in the list's order. */
export function recipesFor(recipes: Recipe[], target: RecipeTarget['kind']): Recipe[] {
  return recipes.filter((recipe) => recipe.scope === 'example' || recipe.scope === 'both' || recipe.scope === target);
}

/** The template name preset from an example: its first non-blank line without leading marks, 20 characters. */
export function exampleName(example: string): string {
  const line = example.split('\n').find((l) => l.trim()) ?? '';
  return [...line.replace(/^[#*\-\s]+/, '')].slice(0, 20).join('');
}

function RecipeEditor({ recipe, onClose, onSaved }: { recipe: Recipe; onClose: () => void; onSaved: (saved: Recipe | null) => void }) {
  const t = useT();
  const [draft, setDraft] = useState(recipe);
  const [lines, setLines] = useState(recipe.checklist.join('\n'));
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    try {
      const saved = await invoke(Command.recipes_save, { recipe: { ...draft, checklist: checklistFromLines(lines) } });
      toast.success(t('recipesUi.s1'));
      onSaved(saved);
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setSaving(false);
    }
  };
  const remove = async () => {
    if (!window.confirm(t('recipesUi.s2', { name: draft.name }))) return;
    try {
      await invoke(Command.recipes_delete, { id: draft.id });
      onSaved(null);
    } catch (error) {
      toast.error(errorText(error));
    }
  };
  const field = 'w-full rounded border px-2 py-1 text-sm';
  return (
    <div data-testid="recipe-editor" className="flex flex-col gap-2 text-sm">
      <label>
        {t('recipesUi.s3')}
        <LimitedInput className={field} limit={60} value={draft.name} onText={(name) => setDraft({ ...draft, name })} />
      </label>
      <label>
        {t('recipesUi.s4')}
        <input className={field} value={draft.description} onChange={(e) => setDraft({ ...draft, description: e.target.value })} />
      </label>
      <div className="flex gap-2">
        <label className="flex-1">
          {t('recipesUi.s5')}
          <select className={field} value={draft.scope} onChange={(e) => setDraft({ ...draft, scope: e.target.value as RecipeScope })}>
            <option value="meeting">{t('recipesLib.x1')}</option>
            <option value="project">{t('recipesLib.x2')}</option>
            <option value="both">{t('recipesLib.x3')}</option>
          </select>
        </label>
        <label className="flex-1">
          {t('recipesUi.s6')}
          <select className={field} value={draft.input} onChange={(e) => setDraft({ ...draft, input: e.target.value as Recipe['input'] })}>
            <option value="summary">{t('recipesLib.x4')}</option>
            <option value="transcript">{t('recipesLib.x5')}</option>
          </select>
        </label>
      </div>
      <label>
        {t('recipesUi.x1')}
        <LimitedTextarea className={field} rows={6} limit={4000} value={draft.prompt} onText={(prompt) => setDraft({ ...draft, prompt })} />
      </label>
      <label>
        {t('recipesUi.s7')}
        <textarea className={field} rows={4} value={lines} onChange={(e) => setLines(e.target.value)} />
      </label>
      <div className="flex gap-2">
        {draft.id && (
          <Button variant="outline" size="sm" onClick={() => void remove()}>
            <Trash2 /> {t('recipesUi.x2')}
          </Button>
        )}
        <span className="flex-1" />
        <Button variant="outline" size="sm" onClick={onClose}>
          {t('recipesUi.s8')}
        </Button>
        <Button size="sm" data-testid="recipe-save" disabled={saving} onClick={() => void save()}>
          {t('recipesUi.s9')}
        </Button>
      </div>
    </div>
  );
}

export function RecipeDialog({ target, open, onClose }: { target: RecipeTarget; open: boolean; onClose: () => void }) {
  const t = useT();
  const { dateTime: runTime } = useDateFormat();
  const { lang } = useLanguage();
  const [recipes, setRecipes] = useState<Recipe[]>([]);
  const [runs, setRuns] = useState<RecipeRun[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [editing, setEditing] = useState<Recipe | null>(null);
  const [example, setExample] = useState('');
  const [running, setRunning] = useState<string | null>(null);
  const runningRef = useRef<string | null>(null);
  const [streamed, setStreamed] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shownRun, setShownRun] = useState<RecipeRun | null>(null);
  const [template, setTemplate] = useState<string | null>(null);
  const [templateName, setTemplateName] = useState('');

  const meetingId = target.kind === 'meeting' ? target.meetingId : null;
  const projectId = target.kind === 'project' ? target.projectId : null;

  const loadRecipes = useCallback(
    (choose?: string | null) => {
      invoke(Command.recipes_list).then(
        (list) => {
          const offered = recipesFor(list, target.kind);
          setRecipes(offered);
          setSelected((current) => {
            const wanted = choose === undefined ? current : choose;
            return offered.some((r) => r.id === wanted) ? (wanted as string) : (offered[0]?.id ?? null);
          });
        },
        (failure) => toast.error(t('recipesUi.s10'), { description: errorText(failure) }),
      );
    },
    [target.kind, t],
  );
  const loadRuns = useCallback(() => {
    invoke(Command.recipe_runs_list, { meetingId, projectId }).then(setRuns, (failure) =>
      console.warn('Loading recipe runs failed:', failure),
    );
  }, [meetingId, projectId]);

  useEffect(() => {
    if (!open) return;
    loadRecipes();
    loadRuns();
  }, [open, loadRecipes, loadRuns]);

  // A run's first lines go out at once and can come before its start has told the page its id:
  // the latest text of such a run is kept until the id comes, as its end is below.
  const streamedEarly = useRef(new Map<string, string>());
  useBridgeEvent(AppEvent.recipe_run_delta, (delta) => {
    if (!delta) return;
    if (delta.runId === runningRef.current) {
      setStreamed(delta.text);
      return;
    }
    streamedEarly.current.set(delta.runId, delta.text);
    if (streamedEarly.current.size > 20) streamedEarly.current.delete(streamedEarly.current.keys().next().value as string);
  });
  const finish = useCallback(
    (done: RecipeRunResult) => {
      runningRef.current = null;
      setRunning(null);
      if (done.ok) {
        setStreamed(done.output);
        setNotice(done.notice);
        if (done.run) {
          setShownRun(done.run);
          loadRuns();
        } else {
          setTemplate(done.output);
        }
      } else if (!done.cancelled) {
        setError(done.error ? failureText(done.error, t) : t('recipesUi.s11'));
      }
    },
    [loadRuns, t],
  );
  // A run that answers at once can end before its start has told the page its id: its end is kept
  // until the id comes.
  const endedEarly = useRef(new Map<string, RecipeRunResult>());
  useBridgeEvent(AppEvent.recipe_run_done, (done) => {
    if (!done) return;
    if (done.runId === runningRef.current) {
      finish(done);
      return;
    }
    endedEarly.current.set(done.runId, done);
    if (endedEarly.current.size > 20) endedEarly.current.delete(endedEarly.current.keys().next().value as string);
  });

  const recipe = recipes.find((r) => r.id === selected) ?? null;
  const isExample = recipe?.scope === 'example';
  const recipeRuns = runs.filter((run) => run.recipeId === recipe?.id);

  const choose = (id: string) => {
    setSelected(id);
    if (running) return;
    setError(null);
    setStreamed('');
    setNotice(null);
    setShownRun(runs.find((run) => run.recipeId === id) ?? null);
  };

  const run = async () => {
    if (!recipe) return;
    setError(null);
    setStreamed('');
    setNotice(null);
    setShownRun(null);
    setTemplate(null);
    const request = isExample ? { recipeId: recipe.id, exampleText: example } : meetingId ? { recipeId: recipe.id, meetingId } : { recipeId: recipe.id, projectId };
    try {
      const id = await invoke(Command.recipe_run, { request });
      runningRef.current = id;
      setRunning(id);
      if (isExample) setTemplateName(t('recipesLib.x7', { v: exampleName(example) }));
      const early = streamedEarly.current.get(id);
      if (early !== undefined) {
        streamedEarly.current.delete(id);
        setStreamed(early);
      }
      const ended = endedEarly.current.get(id);
      if (ended) {
        endedEarly.current.delete(id);
        finish(ended);
      }
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const saveTemplate = async () => {
    if (!template) return;
    try {
      await invoke(Command.api_create_custom_template, { name: templateName.trim() || t('recipesLib.x7', { v: exampleName(example) }), prompt: template });
      toast.success(t('recipesUi.s13'));
    } catch (failure) {
      toast.error(t('recipesUi.s14'), { description: errorText(failure) });
    }
  };

  const text = running || streamed ? streamed : (shownRun?.output ?? '');
  const blank: Recipe = { id: '', name: '', description: '', scope: target.kind === 'project' ? 'project' : 'meeting', input: 'summary', prompt: '', checklist: [], builtin: false };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent data-testid="recipe-dialog" className="max-h-[85vh] max-w-4xl overflow-auto">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Sparkles className="h-4 w-4" /> {t('recipesUi.name')}
            {target.title ? `${labelColon(lang)}${target.title}` : ''}
          </DialogTitle>
        </DialogHeader>
        {editing ? (
          <RecipeEditor
            recipe={editing}
            onClose={() => setEditing(null)}
            onSaved={(saved) => {
              setEditing(null);
              loadRecipes(saved ? saved.id : null);
            }}
          />
        ) : (
          <div className="flex gap-4">
            <div className="flex w-56 shrink-0 flex-col gap-1">
              {recipes.map((r) => (
                <button
                  key={r.id}
                  type="button"
                  data-testid="recipe-item"
                  className={`rounded px-2 py-1 text-left text-sm ${r.id === selected ? 'bg-navy text-white' : 'hover:bg-accent'}`}
                  onClick={() => choose(r.id)}
                >
                  {r.name}
                  {!r.builtin && <span className="block text-[11px] opacity-70">{t('recipesUi.s15')}</span>}
                </button>
              ))}
              <Button variant="outline" size="sm" onClick={() => setEditing(blank)}>
                <Plus /> {t('recipesUi.x3')}
              </Button>
            </div>
            <div className="flex min-w-0 flex-1 flex-col gap-2">
              {!recipe ? (
                <p className="text-sm text-muted-foreground">{t('recipesUi.s21')}</p>
              ) : (
                <>
                  <p className="font-semibold">{recipe.name}</p>
                  <p className="text-sm text-muted-foreground">{recipe.description}</p>
                  {target.kind === 'meeting' && !isExample && (
                    <p className="text-xs text-muted-foreground">
                      {t('recipesUi.x4')} {t(recipe.input === 'transcript' ? 'recipesLib.x5' : 'recipesLib.x4')}
                    </p>
                  )}
                  {isExample && (
                    <textarea value={example} rows={6} placeholder={t('recipesUi.s16')} onChange={(e) => setExample(e.target.value)} className="rounded border px-2 py-1 text-sm" />
                  )}
                  <div className="flex gap-2">
                    {recipe.builtin && !isExample && (
                      <Button
                        variant="outline"
                        size="sm"
                        onClick={() => setEditing({ ...recipe, id: '', builtin: false, name: [...t('recipesLib.x6', { name: recipe.name })].slice(0, 60).join('') })}
                      >
                        {t('recipesUi.x5')}
                      </Button>
                    )}
                    {!recipe.builtin && (
                      <Button variant="outline" size="sm" onClick={() => setEditing(recipe)}>
                        {t('recipesUi.x6')}
                      </Button>
                    )}
                    {running ? (
                      <Button size="sm" data-testid="recipe-stop" onClick={() => void invoke(Command.recipe_cancel, { runId: running })}>
                        {t('recipesUi.x7')}
                      </Button>
                    ) : (
                      <Button size="sm" data-testid="recipe-run" disabled={isExample && example.trim().length < 20} onClick={() => void run()}>
                        {t('recipesUi.x8')}
                      </Button>
                    )}
                  </div>
                  {error && <p className="text-sm text-red-600">{error}</p>}
                  {notice && <p className="text-sm text-amber-700">{notice}</p>}
                  {running && !streamed && (
                    <p className="flex items-center gap-2 text-sm text-muted-foreground">
                      <Loader2 className="h-4 w-4 animate-spin" /> {t('recipesUi.x9')}
                    </p>
                  )}
                  {text && (
                    <div data-testid="recipe-output" className="rounded border p-2">
                      <div className="mb-1 flex items-center justify-between text-xs text-muted-foreground">
                        <span>{running ? t('recipesUi.s17') : shownRun ? `${runTime(shownRun.createdAt)}${shownRun.model ? ` · ${shownRun.model}` : ''}` : ''}</span>
                        <button type="button" title={t('recipesUi.x10')} onClick={() => void navigator.clipboard?.writeText(text).then(() => toast.success(t('recipesUi.s12')))}>
                          <Copy className="h-3.5 w-3.5" />
                        </button>
                      </div>
                      {isExample ? <pre className="whitespace-pre-wrap text-sm">{text}</pre> : <MarkdownView markdown={text} />}
                    </div>
                  )}
                  {isExample && template && !running && (
                    <div className="flex gap-2">
                      <LimitedInput value={templateName} limit={60} onText={setTemplateName} className="flex-1 rounded border px-2 py-1 text-sm" />
                      <Button size="sm" onClick={() => void saveTemplate()}>
                        {t('recipesUi.s18')}
                      </Button>
                    </div>
                  )}
                  {!isExample && recipeRuns.length > 0 && (
                    <div className="flex flex-col gap-1 text-xs">
                      <p className="font-semibold text-muted-foreground">{t('recipesUi.s19')}</p>
                      {recipeRuns.map((stored) => (
                        <div key={stored.id} className="flex items-center gap-2">
                          <button type="button" className="text-navy hover:underline" onClick={() => { setStreamed(''); setShownRun(stored); }}>
                            {runTime(stored.createdAt)}
                          </button>
                          <button
                            type="button"
                            title={t('recipesUi.s20')}
                            onClick={() =>
                              void invoke(Command.recipe_run_delete, { id: stored.id }).then(() => {
                                if (shownRun?.id === stored.id) setShownRun(null);
                                loadRuns();
                              })
                            }
                          >
                            <Trash2 className="h-3 w-3" />
                          </button>
                        </div>
                      ))}
                    </div>
                  )}
                </>
              )}
            </div>
          </div>
        )}
        <DialogFooter />
      </DialogContent>
    </Dialog>
  );
}
