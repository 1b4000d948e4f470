// The summary templates the back end offers, kept fresh when they change, and the one chosen for
// the meeting (remembered per meeting in local storage; an unknown one falls back to the default).
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Command, type TemplateChoice } from '../bridge/names';
import { logFailure } from '../lib/failure';
import { writeLocal } from '../lib/storage';
import { WindowEvent } from '../lib/windowEvents';

export const DEFAULT_TEMPLATE = 'standard_meeting';

export type Template = TemplateChoice;

export const templateKey = (meetingId: string) => `qv.summaryTemplate.${meetingId}`;

export interface SummaryTemplates {
  templates: Template[];
  selectedTemplate: string;
  selectTemplate: (id: string) => void;
}

export function useSummaryTemplates(meetingId: string | null): SummaryTemplates {
  const [templates, setTemplates] = useState<Template[]>([]);
  const [selectedTemplate, setSelectedTemplate] = useState(DEFAULT_TEMPLATE);
  const meeting = useRef(meetingId);
  meeting.current = meetingId;

  const loadTemplates = useCallback(async () => {
    try {
      const list = await invoke(Command.api_list_templates);
      setTemplates(Array.isArray(list) ? list : []);
    } catch (error) {
      logFailure(Command.api_list_templates)(error);
      setTemplates([]);
    }
  }, []);
  useEffect(() => {
    void loadTemplates();
    const onChange = () => void loadTemplates();
    window.addEventListener(WindowEvent.templatesChanged, onChange);
    return () => window.removeEventListener(WindowEvent.templatesChanged, onChange);
  }, [loadTemplates]);
  useEffect(() => {
    if (templates.length && !templates.some((template) => template.id === selectedTemplate)) setSelectedTemplate(DEFAULT_TEMPLATE);
  }, [templates, selectedTemplate]);

  const selectTemplate = (id: string) => {
    setSelectedTemplate(id);
    if (meeting.current) writeLocal(templateKey(meeting.current), id);
  };
  return { templates, selectedTemplate, selectTemplate };
}
