// The summary's template menu: the templates to choose from, the user's own prompts marked and
// editable, and the dialogs that add, edit and delete them. Every change of the user's prompts
// tells the page's template list to read itself again.
import { Check, LayoutTemplate, Pencil, Plus, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { entriesOf, moveInMenu } from '../components/ui/menu';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useDismiss } from '../lib/useDismiss';
import { cn } from '../lib/utils';
import type { Template } from './useSummaryTemplates';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { LimitedInput, LimitedTextarea } from '../components/LimitedText';
import { charCount } from '../lib/chars';

export const PROMPT_NAME_MAX = 60;
export const PROMPT_TEXT_MAX = 4000;

const templatesChanged = () => window.dispatchEvent(new CustomEvent(WindowEvent.templatesChanged));

/** Adds a prompt of the user's own, or edits one (its name and prompt are read when the dialog opens). */
export function PromptDialog({ editing, onClose, onCreated }: { editing: { id: string } | 'new' | null; onClose: () => void; onCreated: (id: string, name: string) => void }) {
  const t = useT();
  const [name, setName] = useState('');
  const [prompt, setPrompt] = useState('');
  const [saving, setSaving] = useState(false);
  // A stored prompt is edited only once it is read: typing before would be replaced by its text, and
  // a save without it would replace the stored prompt with one never shown.
  const [stored, setStored] = useState<'none' | 'reading' | 'read' | 'failed'>('none');
  const existing = editing && editing !== 'new' ? editing.id : null;
  useEffect(() => {
    setName('');
    setPrompt('');
    setStored(existing ? 'reading' : 'none');
    if (!existing) return;
    let live = true;
    invoke(Command.api_list_custom_templates).then(
      (list) => {
        if (!live) return;
        const found = (Array.isArray(list) ? list : []).find((entry) => entry.id === existing);
        setStored(found ? 'read' : 'failed');
        if (found) {
          setName(found.name);
          setPrompt(found.prompt);
        } else {
          toast.error(t('customPrompt.s1'), { description: t('promptDialog.gone') });
        }
      },
      (error: unknown) => {
        if (live) setStored('failed');
        toast.error(t('customPrompt.s1'), { description: errorText(error) });
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editing]);
  const unread = stored === 'reading' || stored === 'failed';
  const ready = name.trim() !== '' && prompt.trim() !== '' && !saving && !unread;
  const save = async () => {
    setSaving(true);
    try {
      const saved = existing
        ? await invoke(Command.api_update_custom_template, { templateId: existing, name: name.trim(), prompt: prompt.trim() })
        : await invoke(Command.api_create_custom_template, { name: name.trim(), prompt: prompt.trim() });
      templatesChanged();
      toast.success(t(existing ? 'customPrompt.s2' : 'customPrompt.s3'));
      if (!existing && saved?.id) onCreated(saved.id, saved.name ?? name.trim());
      onClose();
    } catch (error) {
      toast.error(t('customPrompt.s4'), { description: errorText(error) });
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog open={editing !== null} onOpenChange={(open) => !open && !saving && onClose()}>
      <DialogContent data-testid="prompt-dialog">
        <DialogHeader>
          <DialogTitle>{t(existing ? 'customPrompt.s5' : 'customPrompt.s6')}</DialogTitle>
          <DialogDescription>{t('customPrompt.s7')}</DialogDescription>
        </DialogHeader>
        <label className="flex flex-col gap-1 text-sm">
          {t('customPrompt.s8')}
          <LimitedInput
            data-testid="prompt-name"
            value={name}
            limit={PROMPT_NAME_MAX}
            disabled={unread}
            placeholder={stored === 'reading' ? t('v187.shell.loading') : t('customPrompt.s9')}
            onText={setName}
            className="rounded-md border px-2 py-1.5"
          />
        </label>
        <label className="flex flex-col gap-1 text-sm">
          {t('customPrompt.s10')}
          <LimitedTextarea
            data-testid="prompt-text"
            value={prompt}
            limit={PROMPT_TEXT_MAX}
            rows={8}
            disabled={unread}
            placeholder={stored === 'reading' ? t('v187.shell.loading') : t('customPrompt.s11')}
            onText={setPrompt}
            className="rounded-md border p-2"
          />
          <span data-testid="prompt-count" className="self-end text-xs text-muted-foreground">
            {charCount(prompt)}/{PROMPT_TEXT_MAX}
          </span>
        </label>
        <DialogFooter>
          <Button variant="outline" disabled={saving} onClick={onClose}>
            {t('customPrompt.s12')}
          </Button>
          <Button data-testid="prompt-save" disabled={!ready} onClick={() => void save()}>
            {t('customPrompt.s13')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function DeletePromptDialog({ template, onClose }: { template: Template | null; onClose: () => void }) {
  const t = useT();
  const [deleting, setDeleting] = useState(false);
  const remove = async () => {
    if (!template) return;
    setDeleting(true);
    try {
      await invoke(Command.api_delete_custom_template, { templateId: template.id });
      templatesChanged();
      toast.success(t('customPrompt.s14'));
      onClose();
    } catch (error) {
      toast.error(t('customPrompt.s15'), { description: errorText(error) });
    } finally {
      setDeleting(false);
    }
  };
  return (
    <Dialog open={template !== null} onOpenChange={(open) => !open && !deleting && onClose()}>
      <DialogContent data-testid="prompt-delete-dialog">
        <DialogHeader>
          <DialogTitle>{t('customPrompt.s16')}</DialogTitle>
          <DialogDescription>{template ? t('promptUi.x1', { name: template.name }) : ''}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" disabled={deleting} onClick={onClose}>
            {t('customPrompt.s12')}
          </Button>
          <Button data-testid="prompt-delete-yes" variant="destructive" disabled={deleting} onClick={() => void remove()}>
            {t('customPrompt.s17')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function TemplateMenu({ templates, selected, onSelect }: { templates: Template[]; selected: string; onSelect: (id: string, name: string) => void }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<{ id: string } | 'new' | null>(null);
  const [deleting, setDeleting] = useState<Template | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useDismiss({ open, close: () => setOpen(false), inside: [box], trigger: button });
  // The list takes the focus to the template chosen as it opens; the arrow keys move it.
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    if (open) (list.current?.querySelector<HTMLElement>('[aria-checked="true"]') ?? entriesOf(list.current)[0])?.focus();
  }, [open]);
  if (templates.length === 0) return null;
  // The list goes with the entry chosen: the focus goes back to the menu's button, so a keyboard
  // user keeps their place, and a dialog the entry opens gives the focus back there when it closes.
  const close = () => {
    setOpen(false);
    if (box.current?.contains(document.activeElement)) button.current?.focus();
  };
  // A dialog opens one tick after the menu closes, so the menu's dismissal does not reach it.
  const later = (run: () => void) => {
    close();
    setTimeout(run, 0);
  };
  return (
    <div ref={box} className="relative">
      <Button
        ref={button}
        size="sm"
        variant="outline"
        data-testid="summary-templates"
        title={t('up.SummaryGeneratorButtonGroup.x7')}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <LayoutTemplate className="h-3.5 w-3.5" />
        {t('up.SummaryGeneratorButtonGroup.x8')}
      </Button>
      {open && (
        <ul ref={list} role="menu" onKeyDown={(event) => void moveInMenu(event)} data-testid="summary-templates-menu" className="absolute left-0 top-full z-40 mt-1 max-h-80 w-72 overflow-y-auto rounded-md border bg-white p-1 text-sm shadow-lg">
          {templates.map((template) => (
            <li key={template.id} className="group flex items-center gap-1 rounded hover:bg-accent">
              <button
                type="button"
                role="menuitemradio"
                aria-checked={template.id === selected}
                data-testid={`summary-template-${template.id}`}
                title={template.description}
                className="flex min-w-0 flex-1 items-center gap-2 px-2 py-1.5 text-left"
                onClick={() => {
                  onSelect(template.id, template.name);
                  close();
                }}
              >
                <Check className={cn('h-3.5 w-3.5 shrink-0', template.id !== selected && 'invisible')} />
                <span className="truncate">{template.name}</span>
                {template.is_custom && <span className="shrink-0 rounded bg-navy-soft px-1.5 text-[11px] text-navy">{t('summaryButtons.custom')}</span>}
              </button>
              {template.is_custom && (
                <>
                  <button type="button" data-testid={`summary-template-edit-${template.id}`} title={t('common.edit')} aria-label={t('common.edit')} className="rounded p-1 hover:bg-white" onClick={() => later(() => setEditing({ id: template.id }))}>
                    <Pencil className="h-3.5 w-3.5" />
                  </button>
                  <button type="button" data-testid={`summary-template-delete-${template.id}`} title={t('common.delete')} aria-label={t('common.delete')} className="mr-1 rounded p-1 text-brand hover:bg-white" onClick={() => later(() => setDeleting(template))}>
                    <Trash2 className="h-3.5 w-3.5" />
                  </button>
                </>
              )}
            </li>
          ))}
          <li className="mt-1 border-t pt-1">
            <button type="button" role="menuitem" data-testid="summary-template-add" className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-accent" onClick={() => later(() => setEditing('new'))}>
              <Plus className="h-3.5 w-3.5" />
              {t('summaryButtons.addPrompt')}
            </button>
          </li>
        </ul>
      )}
      <PromptDialog editing={editing} onClose={() => setEditing(null)} onCreated={onSelect} />
      <DeletePromptDialog template={deleting} onClose={() => setDeleting(null)} />
    </div>
  );
}
