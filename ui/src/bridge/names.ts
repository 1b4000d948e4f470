// The back end's command and event names, and each command's argument and answer types, made
// from its command table, its plug-ins, its records and its event list (app/core/event_names.hpp)
// by scripts/bridge-names. Not edited by hand: the app's tests fail when it differs from them.

/** Every command a page may call. */
export const Command = {
  action_item_add: 'action_item_add',
  action_item_delete: 'action_item_delete',
  action_item_update: 'action_item_update',
  action_items_import_from_summary: 'action_items_import_from_summary',
  action_items_list: 'action_items_list',
  api_append_recording_part: 'api_append_recording_part',
  api_cancel_summary: 'api_cancel_summary',
  api_create_custom_template: 'api_create_custom_template',
  api_delete_custom_template: 'api_delete_custom_template',
  api_delete_meeting: 'api_delete_meeting',
  api_detect_transcript_summary_language: 'api_detect_transcript_summary_language',
  api_get_api_key: 'api_get_api_key',
  api_get_custom_openai_config: 'api_get_custom_openai_config',
  api_get_meeting: 'api_get_meeting',
  api_get_meeting_detected_summary_language: 'api_get_meeting_detected_summary_language',
  api_get_meeting_metadata: 'api_get_meeting_metadata',
  api_get_meeting_speakers: 'api_get_meeting_speakers',
  api_get_meeting_summary_language: 'api_get_meeting_summary_language',
  api_get_meeting_transcripts: 'api_get_meeting_transcripts',
  api_get_meetings: 'api_get_meetings',
  api_get_model_config: 'api_get_model_config',
  api_get_profile: 'api_get_profile',
  api_get_summary: 'api_get_summary',
  api_get_template_details: 'api_get_template_details',
  api_get_transcript_api_key: 'api_get_transcript_api_key',
  api_get_transcript_config: 'api_get_transcript_config',
  api_list_custom_templates: 'api_list_custom_templates',
  api_list_templates: 'api_list_templates',
  api_process_transcript: 'api_process_transcript',
  api_rename_speaker: 'api_rename_speaker',
  api_save_custom_openai_config: 'api_save_custom_openai_config',
  api_save_meeting_detected_summary_language: 'api_save_meeting_detected_summary_language',
  api_save_meeting_summary: 'api_save_meeting_summary',
  api_save_meeting_summary_language: 'api_save_meeting_summary_language',
  api_save_meeting_title: 'api_save_meeting_title',
  api_save_model_config: 'api_save_model_config',
  api_save_profile: 'api_save_profile',
  api_save_transcript: 'api_save_transcript',
  api_save_transcript_config: 'api_save_transcript_config',
  api_search_transcripts: 'api_search_transcripts',
  api_set_meeting_speaker_settings: 'api_set_meeting_speaker_settings',
  api_summary_other_source: 'api_summary_other_source',
  api_swap_meeting_summary: 'api_swap_meeting_summary',
  api_test_custom_openai_connection: 'api_test_custom_openai_connection',
  api_update_custom_template: 'api_update_custom_template',
  api_update_profile: 'api_update_profile',
  api_validate_template: 'api_validate_template',
  ask_thread_delete: 'ask_thread_delete',
  ask_thread_messages: 'ask_thread_messages',
  ask_threads_list: 'ask_threads_list',
  asr_catalog_status: 'asr_catalog_status',
  asr_download_model: 'asr_download_model',
  asr_get_settings: 'asr_get_settings',
  asr_parakeet_notice_take: 'asr_parakeet_notice_take',
  asr_recommendation: 'asr_recommendation',
  asr_set_settings: 'asr_set_settings',
  auto_title_apply: 'auto_title_apply',
  auto_title_batch_suggest: 'auto_title_batch_suggest',
  auto_title_regenerate: 'auto_title_regenerate',
  auto_title_state: 'auto_title_state',
  auto_title_suggest: 'auto_title_suggest',
  autostart_get: 'autostart_get',
  autostart_set: 'autostart_set',
  batch_import_cancel: 'batch_import_cancel',
  batch_import_clear: 'batch_import_clear',
  batch_import_inspect: 'batch_import_inspect',
  batch_import_pick_files: 'batch_import_pick_files',
  batch_import_process_skipped: 'batch_import_process_skipped',
  batch_import_start: 'batch_import_start',
  batch_import_status: 'batch_import_status',
  best_settings_apply: 'best_settings_apply',
  best_settings_plan: 'best_settings_plan',
  bilingual_get: 'bilingual_get',
  bilingual_get_settings: 'bilingual_get_settings',
  bilingual_save: 'bilingual_save',
  bilingual_set_settings: 'bilingual_set_settings',
  bilingual_translate: 'bilingual_translate',
  bookmark_add: 'bookmark_add',
  bookmark_delete: 'bookmark_delete',
  bookmarks_list: 'bookmarks_list',
  builtin_ai_cancel_download: 'builtin_ai_cancel_download',
  builtin_ai_delete_model: 'builtin_ai_delete_model',
  builtin_ai_download_model: 'builtin_ai_download_model',
  builtin_ai_get_available_summary_model: 'builtin_ai_get_available_summary_model',
  builtin_ai_get_model_info: 'builtin_ai_get_model_info',
  builtin_ai_get_recommended_model: 'builtin_ai_get_recommended_model',
  builtin_ai_is_model_ready: 'builtin_ai_is_model_ready',
  builtin_ai_list_models: 'builtin_ai_list_models',
  builtin_ai_rescan: 'builtin_ai_rescan',
  builtin_sources_add: 'builtin_sources_add',
  builtin_sources_get: 'builtin_sources_get',
  builtin_sources_pick_folder: 'builtin_sources_pick_folder',
  builtin_sources_remove: 'builtin_sources_remove',
  builtin_sources_set_enabled: 'builtin_sources_set_enabled',
  calculate_optimal_workers: 'calculate_optimal_workers',
  calendar_add_url: 'calendar_add_url',
  calendar_decline_reminder: 'calendar_decline_reminder',
  calendar_delete: 'calendar_delete',
  calendar_events: 'calendar_events',
  calendar_get_settings: 'calendar_get_settings',
  calendar_import_file: 'calendar_import_file',
  calendar_list: 'calendar_list',
  calendar_meeting_link: 'calendar_meeting_link',
  calendar_rules_list: 'calendar_rules_list',
  calendar_rules_save: 'calendar_rules_save',
  calendar_set_meeting_link: 'calendar_set_meeting_link',
  calendar_set_pending_import: 'calendar_set_pending_import',
  calendar_set_settings: 'calendar_set_settings',
  calendar_sync_now: 'calendar_sync_now',
  calendar_test_url: 'calendar_test_url',
  calendar_update: 'calendar_update',
  cancel_import_command: 'cancel_import_command',
  cancel_retranscription_command: 'cancel_retranscription_command',
  caption_panel_set: 'caption_panel_set',
  caption_window_is_visible: 'caption_window_is_visible',
  caption_window_set: 'caption_window_set',
  caption_window_toggle: 'caption_window_toggle',
  check_default_legacy_database: 'check_default_legacy_database',
  check_first_launch: 'check_first_launch',
  check_microphone: 'check_microphone',
  check_resource_constraints: 'check_resource_constraints',
  check_screen_recording_permission_command: 'check_screen_recording_permission_command',
  check_system_audio_permissions_command: 'check_system_audio_permissions_command',
  classify_answer_suggestion: 'classify_answer_suggestion',
  classify_apply: 'classify_apply',
  classify_batch_cancel: 'classify_batch_cancel',
  classify_batch_extras: 'classify_batch_extras',
  classify_batch_start: 'classify_batch_start',
  classify_batch_state: 'classify_batch_state',
  classify_create_project_from_suggestion: 'classify_create_project_from_suggestion',
  classify_dismiss_project_suggestion: 'classify_dismiss_project_suggestion',
  classify_get: 'classify_get',
  classify_get_settings: 'classify_get_settings',
  classify_list_types: 'classify_list_types',
  classify_meeting_template: 'classify_meeting_template',
  classify_project_suggestions: 'classify_project_suggestions',
  classify_reject: 'classify_reject',
  classify_set_settings: 'classify_set_settings',
  classify_set_type: 'classify_set_type',
  classify_set_type_template: 'classify_set_type_template',
  classify_undo: 'classify_undo',
  cleanup_candidates: 'cleanup_candidates',
  cleanup_check: 'cleanup_check',
  cleanup_checkpoints: 'cleanup_checkpoints',
  cleanup_get_settings: 'cleanup_get_settings',
  cleanup_keep: 'cleanup_keep',
  cleanup_set_settings: 'cleanup_set_settings',
  clear_notifications: 'clear_notifications',
  clip_create: 'clip_create',
  clip_delete: 'clip_delete',
  clip_reveal: 'clip_reveal',
  clips_list: 'clips_list',
  cloud_accept_consent: 'cloud_accept_consent',
  cloud_cancel_login: 'cloud_cancel_login',
  cloud_collab_request: 'cloud_collab_request',
  cloud_login: 'cloud_login',
  cloud_logout: 'cloud_logout',
  cloud_status: 'cloud_status',
  cloud_summarize: 'cloud_summarize',
  cloud_summary_meetings: 'cloud_summary_meetings',
  collab_ask: 'collab_ask',
  complete_onboarding: 'complete_onboarding',
  confirm_answer: 'confirm_answer',
  copilot_ask: 'copilot_ask',
  copilot_attach_meeting: 'copilot_attach_meeting',
  copilot_enable_for_session: 'copilot_enable_for_session',
  copilot_get_meeting: 'copilot_get_meeting',
  copilot_get_settings: 'copilot_get_settings',
  copilot_get_state: 'copilot_get_state',
  copilot_meeting_set_notes: 'copilot_meeting_set_notes',
  copilot_meeting_suggestion_action: 'copilot_meeting_suggestion_action',
  copilot_quick_check: 'copilot_quick_check',
  copilot_refresh_notes: 'copilot_refresh_notes',
  copilot_set_my_notes: 'copilot_set_my_notes',
  copilot_set_project: 'copilot_set_project',
  copilot_set_settings: 'copilot_set_settings',
  copilot_suggestion_action: 'copilot_suggestion_action',
  copilot_summary_input: 'copilot_summary_input',
  cpu_physical_cores: 'cpu_physical_cores',
  cpu_usage_get: 'cpu_usage_get',
  debug_backend_connection: 'debug_backend_connection',
  delete_ollama_model: 'delete_ollama_model',
  detect_legacy_database: 'detect_legacy_database',
  detect_popup_action: 'detect_popup_action',
  diarization_auto_run: 'diarization_auto_run',
  diarization_cancel: 'diarization_cancel',
  diarization_download_models: 'diarization_download_models',
  diarization_exec_preview: 'diarization_exec_preview',
  diarization_get_settings: 'diarization_get_settings',
  diarization_models_status: 'diarization_models_status',
  diarization_reset: 'diarization_reset',
  diarization_run: 'diarization_run',
  diarization_set_settings: 'diarization_set_settings',
  diarization_status: 'diarization_status',
  disable_analytics: 'disable_analytics',
  end_analytics_session: 'end_analytics_session',
  engine_status_get: 'engine_status_get',
  export_get_settings: 'export_get_settings',
  export_meetings: 'export_meetings',
  export_open_folder: 'export_open_folder',
  export_pick_folder: 'export_pick_folder',
  export_project: 'export_project',
  export_save_settings: 'export_save_settings',
  export_todos_text: 'export_todos_text',
  file_prompt_answer: 'file_prompt_answer',
  get_active_audio_output: 'get_active_audio_output',
  get_anthropic_models: 'get_anthropic_models',
  get_audio_backend_info: 'get_audio_backend_info',
  get_audio_devices: 'get_audio_devices',
  get_available_audio_backends: 'get_available_audio_backends',
  get_current_audio_backend: 'get_current_audio_backend',
  get_database_directory: 'get_database_directory',
  get_default_recordings_folder_path: 'get_default_recordings_folder_path',
  get_groq_models: 'get_groq_models',
  get_meeting_audio_file: 'get_meeting_audio_file',
  get_meeting_detect_settings: 'get_meeting_detect_settings',
  get_meeting_folder_path: 'get_meeting_folder_path',
  get_models_root: 'get_models_root',
  get_notification_settings: 'get_notification_settings',
  get_notification_stats: 'get_notification_stats',
  get_ollama_model_context: 'get_ollama_model_context',
  get_ollama_models: 'get_ollama_models',
  get_onboarding_status: 'get_onboarding_status',
  get_openai_models: 'get_openai_models',
  get_openrouter_models: 'get_openrouter_models',
  get_parallel_processing_status: 'get_parallel_processing_status',
  get_recording_meeting_name: 'get_recording_meeting_name',
  get_recording_preferences: 'get_recording_preferences',
  get_recording_state: 'get_recording_state',
  get_recordings_folder: 'get_recordings_folder',
  get_system_audio_monitoring_status: 'get_system_audio_monitoring_status',
  get_system_dnd_status: 'get_system_dnd_status',
  get_system_resources: 'get_system_resources',
  get_transcript_history: 'get_transcript_history',
  get_transcription_status: 'get_transcription_status',
  glossary_delete: 'glossary_delete',
  glossary_export_csv: 'glossary_export_csv',
  glossary_import_csv: 'glossary_import_csv',
  glossary_import_terms: 'glossary_import_terms',
  glossary_import_text: 'glossary_import_text',
  glossary_list: 'glossary_list',
  glossary_meeting_status: 'glossary_meeting_status',
  glossary_prepare_meeting: 'glossary_prepare_meeting',
  glossary_reapply: 'glossary_reapply',
  glossary_remember_correction: 'glossary_remember_correction',
  glossary_revert_all: 'glossary_revert_all',
  glossary_revert_correction: 'glossary_revert_correction',
  glossary_save: 'glossary_save',
  glossary_suggest: 'glossary_suggest',
  glossary_undo_correction: 'glossary_undo_correction',
  gpu_get_settings: 'gpu_get_settings',
  gpu_list: 'gpu_list',
  gpu_runtime_delete: 'gpu_runtime_delete',
  gpu_runtime_dismiss_request: 'gpu_runtime_dismiss_request',
  gpu_runtime_download: 'gpu_runtime_download',
  gpu_runtime_install_zip: 'gpu_runtime_install_zip',
  gpu_runtime_open_folder: 'gpu_runtime_open_folder',
  gpu_runtime_pick_zip: 'gpu_runtime_pick_zip',
  gpu_runtime_remove_old: 'gpu_runtime_remove_old',
  gpu_runtime_status: 'gpu_runtime_status',
  gpu_runtime_verify: 'gpu_runtime_verify',
  gpu_set_settings: 'gpu_set_settings',
  gpu_state_get: 'gpu_state_get',
  gpu_state_refresh: 'gpu_state_refresh',
  gpu_state_take_notice: 'gpu_state_take_notice',
  has_audio_checkpoints: 'has_audio_checkpoints',
  hide_console: 'hide_console',
  identify_user: 'identify_user',
  import_and_initialize_database: 'import_and_initialize_database',
  init_analytics: 'init_analytics',
  initialize_fresh_database: 'initialize_fresh_database',
  initialize_notification_manager_manual: 'initialize_notification_manager_manual',
  initialize_parallel_processor: 'initialize_parallel_processor',
  is_analytics_enabled: 'is_analytics_enabled',
  is_analytics_session_active: 'is_analytics_session_active',
  is_audio_level_monitoring: 'is_audio_level_monitoring',
  is_dnd_active: 'is_dnd_active',
  is_import_in_progress_command: 'is_import_in_progress_command',
  is_notification_system_ready: 'is_notification_system_ready',
  is_recording: 'is_recording',
  is_recording_paused: 'is_recording_paused',
  is_retranscription_in_progress_command: 'is_retranscription_in_progress_command',
  kestrune_status: 'kestrune_status',
  list_meeting_detect_apps: 'list_meeting_detect_apps',
  list_system_audio_devices_command: 'list_system_audio_devices_command',
  live_llm_shared_model: 'live_llm_shared_model',
  llm_options_get: 'llm_options_get',
  llm_options_set: 'llm_options_set',
  llm_swap_diarization_busy: 'llm_swap_diarization_busy',
  llm_swap_get_settings: 'llm_swap_get_settings',
  llm_swap_set_settings: 'llm_swap_set_settings',
  lmstudio_ack_migration: 'lmstudio_ack_migration',
  lmstudio_get_settings: 'lmstudio_get_settings',
  lmstudio_list_models: 'lmstudio_list_models',
  lmstudio_set_endpoint: 'lmstudio_set_endpoint',
  mcp_server_info: 'mcp_server_info',
  media_address: 'media_address',
  meeting_durations: 'meeting_durations',
  meeting_link_open: 'meeting_link_open',
  meeting_merge: 'meeting_merge',
  meeting_merge_info: 'meeting_merge_info',
  meeting_merge_preview: 'meeting_merge_preview',
  meeting_merge_undo: 'meeting_merge_undo',
  meeting_prior_summaries: 'meeting_prior_summaries',
  meeting_search_ask: 'meeting_search_ask',
  meeting_search_query: 'meeting_search_query',
  meeting_search_reindex: 'meeting_search_reindex',
  meeting_search_status: 'meeting_search_status',
  meeting_share_get: 'meeting_share_get',
  meeting_share_link_refresh: 'meeting_share_link_refresh',
  meeting_share_new_link: 'meeting_share_new_link',
  meeting_share_set: 'meeting_share_set',
  meeting_work_status: 'meeting_work_status',
  model_download_failures: 'model_download_failures',
  net_mode_get: 'net_mode_get',
  net_mode_set: 'net_mode_set',
  notes_enrich_get: 'notes_enrich_get',
  notes_enrich_retry: 'notes_enrich_retry',
  open_database_folder: 'open_database_folder',
  open_external_url: 'open_external_url',
  open_meeting_folder: 'open_meeting_folder',
  open_microphone_settings: 'open_microphone_settings',
  open_models_folder: 'open_models_folder',
  open_recordings_folder: 'open_recordings_folder',
  operating_system_name: 'operating_system_name',
  output_language_set: 'output_language_set',
  pause_parallel_processing: 'pause_parallel_processing',
  pause_recording: 'pause_recording',
  people_delete: 'people_delete',
  people_get: 'people_get',
  people_list: 'people_list',
  people_merge: 'people_merge',
  people_rename: 'people_rename',
  perf_check_apply: 'perf_check_apply',
  perf_check_run: 'perf_check_run',
  phone_link_answer: 'phone_link_answer',
  phone_link_close_code: 'phone_link_close_code',
  phone_link_new_code: 'phone_link_new_code',
  phone_link_remove_device: 'phone_link_remove_device',
  phone_link_set_enabled: 'phone_link_set_enabled',
  phone_link_set_see_all: 'phone_link_set_see_all',
  phone_link_set_summary_options: 'phone_link_set_summary_options',
  phone_link_status: 'phone_link_status',
  phone_link_test: 'phone_link_test',
  pick_models_root: 'pick_models_root',
  pick_recordings_folder: 'pick_recordings_folder',
  plugin_app_identifier: 'plugin:app|identifier',
  plugin_app_name: 'plugin:app|name',
  plugin_app_version: 'plugin:app|version',
  plugin_dialog_ask: 'plugin:dialog|ask',
  plugin_dialog_confirm: 'plugin:dialog|confirm',
  plugin_dialog_message: 'plugin:dialog|message',
  plugin_event_emit: 'plugin:event|emit',
  plugin_event_emit_to: 'plugin:event|emit_to',
  plugin_event_listen: 'plugin:event|listen',
  plugin_event_unlisten: 'plugin:event|unlisten',
  plugin_path_resolve_directory: 'plugin:path|resolve_directory',
  plugin_process_exit: 'plugin:process|exit',
  plugin_store_clear: 'plugin:store|clear',
  plugin_store_delete: 'plugin:store|delete',
  plugin_store_entries: 'plugin:store|entries',
  plugin_store_get: 'plugin:store|get',
  plugin_store_has: 'plugin:store|has',
  plugin_store_keys: 'plugin:store|keys',
  plugin_store_reload: 'plugin:store|reload',
  plugin_store_set: 'plugin:store|set',
  plugin_window_get_all_windows: 'plugin:window|get_all_windows',
  plugin_window_inner_size: 'plugin:window|inner_size',
  plugin_window_is_always_on_top: 'plugin:window|is_always_on_top',
  plugin_window_is_focused: 'plugin:window|is_focused',
  plugin_window_is_minimized: 'plugin:window|is_minimized',
  plugin_window_is_visible: 'plugin:window|is_visible',
  plugin_window_outer_position: 'plugin:window|outer_position',
  plugin_window_set_always_on_top: 'plugin:window|set_always_on_top',
  plugin_window_set_title: 'plugin:window|set_title',
  plugin_window_start_dragging: 'plugin:window|start_dragging',
  plugin_window_start_resize_dragging: 'plugin:window|start_resize_dragging',
  plugin_window_title: 'plugin:window|title',
  prepare_audio_chunks: 'prepare_audio_chunks',
  privacy_policy: 'privacy_policy',
  project_assign_meeting: 'project_assign_meeting',
  project_create: 'project_create',
  project_delete: 'project_delete',
  project_get: 'project_get',
  project_get_version: 'project_get_version',
  project_list: 'project_list',
  project_rename: 'project_rename',
  project_set_item_status: 'project_set_item_status',
  project_sync: 'project_sync',
  pull_ollama_model: 'pull_ollama_model',
  qvpkg_export: 'qvpkg_export',
  qvpkg_import: 'qvpkg_import',
  qvpkg_import_stop: 'qvpkg_import_stop',
  qvpkg_pick: 'qvpkg_pick',
  read_audio_file: 'read_audio_file',
  recbar_action: 'recbar_action',
  recbar_get_settings: 'recbar_get_settings',
  recbar_set_enabled: 'recbar_set_enabled',
  recbar_state: 'recbar_state',
  recipe_cancel: 'recipe_cancel',
  recipe_run: 'recipe_run',
  recipe_run_delete: 'recipe_run_delete',
  recipe_runs_list: 'recipe_runs_list',
  recipes_delete: 'recipes_delete',
  recipes_list: 'recipes_list',
  recipes_save: 'recipes_save',
  record_only_state: 'record_only_state',
  record_only_switch_on: 'record_only_switch_on',
  recording_add_marker: 'recording_add_marker',
  recording_edit_transcript: 'recording_edit_transcript',
  recording_folder_let_go: 'recording_folder_let_go',
  recording_folder_lines: 'recording_folder_lines',
  recording_folders_unsaved: 'recording_folders_unsaved',
  recording_lock_check: 'recording_lock_check',
  recording_lock_clear: 'recording_lock_clear',
  recording_parts_list: 'recording_parts_list',
  recording_resume_active: 'recording_resume_active',
  recording_resume_cancel: 'recording_resume_cancel',
  recording_resume_check: 'recording_resume_check',
  recording_resume_prepare: 'recording_resume_prepare',
  recover_audio_from_checkpoints: 'recover_audio_from_checkpoints',
  report_page_reachable: 'report_page_reachable',
  request_notification_permission: 'request_notification_permission',
  request_screen_recording_permission_command: 'request_screen_recording_permission_command',
  reset_onboarding_status_cmd: 'reset_onboarding_status_cmd',
  resume_parallel_processing: 'resume_parallel_processing',
  resume_recording: 'resume_recording',
  retranscribe_batch_cancel: 'retranscribe_batch_cancel',
  retranscribe_batch_start: 'retranscribe_batch_start',
  retranscribe_batch_status: 'retranscribe_batch_status',
  save_onboarding_status_cmd: 'save_onboarding_status_cmd',
  save_transcript: 'save_transcript',
  select_and_validate_audio_command: 'select_and_validate_audio_command',
  select_legacy_database_path: 'select_legacy_database_path',
  select_recording_folder: 'select_recording_folder',
  set_audio_backend: 'set_audio_backend',
  set_language_preference: 'set_language_preference',
  set_manual_dnd: 'set_manual_dnd',
  set_meeting_detect_settings: 'set_meeting_detect_settings',
  set_meeting_languages: 'set_meeting_languages',
  set_models_root: 'set_models_root',
  set_notification_consent: 'set_notification_consent',
  set_notification_settings: 'set_notification_settings',
  set_recording_preferences: 'set_recording_preferences',
  set_recording_speaker_session: 'set_recording_speaker_session',
  set_recordings_folder: 'set_recordings_folder',
  share_default_get: 'share_default_get',
  share_default_set: 'share_default_set',
  share_sync_retry: 'share_sync_retry',
  share_sync_status: 'share_sync_status',
  show_console: 'show_console',
  show_notification: 'show_notification',
  show_test_notification: 'show_test_notification',
  speaker_reject_suggestion: 'speaker_reject_suggestion',
  speaker_rename_learn: 'speaker_rename_learn',
  start_analytics_session: 'start_analytics_session',
  start_audio_level_monitoring: 'start_audio_level_monitoring',
  start_import_audio_command: 'start_import_audio_command',
  start_parallel_processing: 'start_parallel_processing',
  start_recording: 'start_recording',
  start_recording_with_devices: 'start_recording_with_devices',
  start_recording_with_devices_and_meeting: 'start_recording_with_devices_and_meeting',
  start_retranscription_command: 'start_retranscription_command',
  start_system_audio_capture_command: 'start_system_audio_capture_command',
  start_system_audio_monitoring: 'start_system_audio_monitoring',
  stop_audio_level_monitoring: 'stop_audio_level_monitoring',
  stop_parallel_processing: 'stop_parallel_processing',
  stop_recording: 'stop_recording',
  stop_system_audio_monitoring: 'stop_system_audio_monitoring',
  summary_sync_meeting: 'summary_sync_meeting',
  tag_add: 'tag_add',
  tag_delete: 'tag_delete',
  tag_list_all: 'tag_list_all',
  tag_meetings: 'tag_meetings',
  tag_remove: 'tag_remove',
  tag_rename: 'tag_rename',
  talk_stats_meeting: 'talk_stats_meeting',
  talk_stats_project: 'talk_stats_project',
  test_backend_connection: 'test_backend_connection',
  test_notification_with_auto_consent: 'test_notification_with_auto_consent',
  test_parallel_processing_setup: 'test_parallel_processing_setup',
  testing_speech_model: 'testing_speech_model',
  third_party_notices: 'third_party_notices',
  toggle_console: 'toggle_console',
  track_analytics_disabled: 'track_analytics_disabled',
  track_analytics_enabled: 'track_analytics_enabled',
  track_analytics_transparency_viewed: 'track_analytics_transparency_viewed',
  track_custom_prompt_used: 'track_custom_prompt_used',
  track_daily_active_user: 'track_daily_active_user',
  track_event: 'track_event',
  track_feature_used: 'track_feature_used',
  track_meeting_deleted: 'track_meeting_deleted',
  track_meeting_ended: 'track_meeting_ended',
  track_meeting_started: 'track_meeting_started',
  track_model_changed: 'track_model_changed',
  track_recording_started: 'track_recording_started',
  track_recording_stopped: 'track_recording_stopped',
  track_settings_changed: 'track_settings_changed',
  track_summary_generation_completed: 'track_summary_generation_completed',
  track_summary_generation_started: 'track_summary_generation_started',
  track_summary_regenerated: 'track_summary_regenerated',
  track_user_first_launch: 'track_user_first_launch',
  transcript_edit_text: 'transcript_edit_text',
  transcript_edits_list: 'transcript_edits_list',
  transcript_revert_text: 'transcript_revert_text',
  transcript_trash_list: 'transcript_trash_list',
  transcript_trash_purge: 'transcript_trash_purge',
  transcript_trash_purge_old: 'transcript_trash_purge_old',
  transcript_trash_restore: 'transcript_trash_restore',
  transcript_trash_segments: 'transcript_trash_segments',
  translator_get_settings: 'translator_get_settings',
  translator_last_status: 'translator_last_status',
  translator_recent_lines: 'translator_recent_lines',
  translator_route: 'translator_route',
  translator_saved_translations: 'translator_saved_translations',
  translator_set_settings: 'translator_set_settings',
  translator_test: 'translator_test',
  trash_list: 'trash_list',
  trash_meetings: 'trash_meetings',
  trash_purge: 'trash_purge',
  trash_restore: 'trash_restore',
  trigger_microphone_permission: 'trigger_microphone_permission',
  trigger_system_audio_permission_command: 'trigger_system_audio_permission_command',
  ui_language_choice: 'ui_language_choice',
  ui_language_set: 'ui_language_set',
  unfinished_imports_take: 'unfinished_imports_take',
  update_check: 'update_check',
  update_config_get: 'update_config_get',
  update_config_set: 'update_config_set',
  update_install: 'update_install',
  update_startup_check_set: 'update_startup_check_set',
  usage_live: 'usage_live',
  usage_meeting: 'usage_meeting',
  usage_recent: 'usage_recent',
  usage_save_session: 'usage_save_session',
  validate_audio_file_command: 'validate_audio_file_command',
  voiceprint_clear: 'voiceprint_clear',
  voiceprint_delete: 'voiceprint_delete',
  voiceprint_enroll: 'voiceprint_enroll',
  voiceprint_list: 'voiceprint_list',
  voiceprint_merge: 'voiceprint_merge',
  voiceprint_rename: 'voiceprint_rename',
  watch_folder_default_dest: 'watch_folder_default_dest',
  watch_folder_delete: 'watch_folder_delete',
  watch_folder_pick: 'watch_folder_pick',
  watch_folder_save: 'watch_folder_save',
  watch_folder_scan_now: 'watch_folder_scan_now',
  watch_folder_status: 'watch_folder_status',
  watch_folders_list: 'watch_folders_list',
  watch_import_dismiss: 'watch_import_dismiss',
  watch_imports_list: 'watch_imports_list',
  watch_imports_process: 'watch_imports_process',
  whisper_cancel_download: 'whisper_cancel_download',
  whisper_delete_corrupted_model: 'whisper_delete_corrupted_model',
  whisper_download_model: 'whisper_download_model',
  whisper_get_available_models: 'whisper_get_available_models',
  whisper_get_current_model: 'whisper_get_current_model',
  whisper_get_models_directory: 'whisper_get_models_directory',
  whisper_has_available_models: 'whisper_has_available_models',
  whisper_init: 'whisper_init',
  whisper_is_model_loaded: 'whisper_is_model_loaded',
  whisper_load_model: 'whisper_load_model',
  whisper_transcribe_audio: 'whisper_transcribe_audio',
  whisper_validate_model_ready: 'whisper_validate_model_ready',
} as const;

export type CommandName = (typeof Command)[keyof typeof Command];

/** Every event between the back end and the pages. */
export const AppEvent = {
  asr_model_download: 'asr-model-download',
  audio_levels: 'audio-levels',
  batch_import_file_progress: 'batch-import-file-progress',
  batch_import_file_warning: 'batch-import-file-warning',
  batch_import_updated: 'batch-import-updated',
  builtin_ai_download_progress: 'builtin-ai-download-progress',
  calendar_reminder: 'calendar-reminder',
  calendar_updated: 'calendar-updated',
  caption_reset: 'caption-reset',
  caption_status: 'caption-status',
  caption_update: 'caption-update',
  caption_window_error: 'caption-window-error',
  classify_progress: 'classify-progress',
  classify_updated: 'classify-updated',
  copilot_caption: 'copilot-caption',
  copilot_settings_changed: 'copilot-settings-changed',
  copilot_status: 'copilot-status',
  copilot_update: 'copilot-update',
  database_initialized: 'database-initialized',
  diarization_complete: 'diarization-complete',
  diarization_failed: 'diarization-failed',
  diarization_model_download: 'diarization-model-download',
  diarization_progress: 'diarization-progress',
  drag_drop: 'drag-drop',
  drag_enter: 'drag-enter',
  drag_leave: 'drag-leave',
  first_launch_detected: 'first-launch-detected',
  glossary_applied: 'glossary-applied',
  gpu_fallback: 'gpu-fallback',
  gpu_runtime_progress: 'gpu-runtime-progress',
  gpu_state_changed: 'gpu-state-changed',
  import_complete: 'import-complete',
  import_error: 'import-error',
  import_progress: 'import-progress',
  import_warning: 'import-warning',
  llm_swap_status: 'llm-swap-status',
  load_guard: 'load-guard',
  main_window_hidden: 'main-window-hidden',
  meeting_audio_preparing: 'meeting-audio-preparing',
  meeting_detected: 'meeting-detected',
  meeting_share_changed: 'meeting-share-changed',
  meeting_title_updated: 'meeting-title-updated',
  meetings_changed: 'meetings-changed',
  meetings_imported: 'meetings-imported',
  mic_device_switched: 'mic-device-switched',
  mic_recovery_exhausted: 'mic-recovery-exhausted',
  mic_silent: 'mic-silent',
  mic_swap_failed: 'mic-swap-failed',
  mic_unavailable: 'mic-unavailable',
  mirola_confirm: 'mirola-confirm',
  mirola_confirm_answered: 'mirola-confirm-answered',
  mirola_file_prompt: 'mirola-file-prompt',
  model_config_updated: 'model-config-updated',
  model_download_complete: 'model-download-complete',
  model_download_error: 'model-download-error',
  model_download_progress: 'model-download-progress',
  model_files_changed: 'model-files-changed',
  model_loading_completed: 'model-loading-completed',
  model_loading_failed: 'model-loading-failed',
  model_loading_started: 'model-loading-started',
  models_root_changed: 'models-root-changed',
  net_mode_changed: 'net-mode-changed',
  notes_enrich_updated: 'notes-enrich-updated',
  ollama_model_download_complete: 'ollama-model-download-complete',
  ollama_model_download_error: 'ollama-model-download-error',
  ollama_model_download_progress: 'ollama-model-download-progress',
  parakeet_model_download_complete: 'parakeet-model-download-complete',
  people_changed: 'people-changed',
  phone_link_changed: 'phone-link-changed',
  phone_pair_closed: 'phone-pair-closed',
  phone_pair_request: 'phone-pair-request',
  project_updated: 'project-updated',
  qvpkg_import_progress: 'qvpkg-import-progress',
  recipe_run_delta: 'recipe-run-delta',
  recipe_run_done: 'recipe-run-done',
  record_only_changed: 'record-only-changed',
  recording_audio_restored: 'recording-audio-restored',
  recording_error: 'recording-error',
  recording_paused: 'recording-paused',
  recording_resumed: 'recording-resumed',
  recording_save_failed: 'recording-save-failed',
  recording_saved: 'recording-saved',
  recording_shutdown_progress: 'recording-shutdown-progress',
  recording_started: 'recording-started',
  recording_starting: 'recording-starting',
  recording_stop_complete: 'recording-stop-complete',
  recording_stopped: 'recording-stopped',
  recording_storage_failing: 'recording-storage-failing',
  recording_storage_ok: 'recording-storage-ok',
  recordings_folder_fallback: 'recordings-folder-fallback',
  retranscription_batch_updated: 'retranscription-batch-updated',
  retranscription_complete: 'retranscription-complete',
  retranscription_error: 'retranscription-error',
  retranscription_progress: 'retranscription-progress',
  share_sync_changed: 'share-sync-changed',
  speech_detected: 'speech-detected',
  summary_synced: 'summary-synced',
  summary_translation_updated: 'summary-translation-updated',
  system_audio_started: 'system-audio-started',
  system_audio_stopped: 'system-audio-stopped',
  transcript_changed: 'transcript-changed',
  transcript_chunk_loss_detected: 'transcript-chunk-loss-detected',
  transcript_error: 'transcript-error',
  transcript_update: 'transcript-update',
  transcription_backlog: 'transcription-backlog',
  transcription_complete: 'transcription-complete',
  transcription_error: 'transcription-error',
  transcription_progress: 'transcription-progress',
  transcription_queue_complete: 'transcription-queue-complete',
  transcription_warning: 'transcription-warning',
  translator_settings_changed: 'translator-settings-changed',
  watch_folder_done: 'watch-folder-done',
  watch_folder_updated: 'watch-folder-updated',
} as const;

export type AppEventName = (typeof AppEvent)[keyof typeof AppEvent];

/** The session key the tray's start leaves for the home page, which then starts a recording. */
export const AUTO_START_RECORDING_KEY = 'autoStartRecording';

/** The records that commands take and answer and that events carry, as the back end writes them. */
export interface ActionItem {
  id: string;
  meetingId: string;
  text: string;
  source: string;
  status: string;
  ownerName: string | null;
  dueDate: string | null;
  note: string | null;
  createdAt: string;
  updatedAt: string;
  meetingTitle: string | null;
}

export interface ActionItemPatch {
  text: string | null;
  status: string | null;
  ownerName: string | null;
  dueDate: string | null;
  note: string | null;
}

export interface ActionItemPatchArg {
  text?: string | null;
  status?: string | null;
  ownerName?: string | null;
  dueDate?: string | null;
  note?: string | null;
}

export interface AnalysisPlan {
  provider: string;
  threads: number;
  label: string;
  note: string | null;
}

export interface AnthropicModel {
  id: string;
  display_name: string | null;
}

export interface AppendedRecordingPart {
  meeting_id: string;
  part_index: number;
  status: string;
}

export interface AskMessage {
  id: string;
  threadId: string;
  role: string;
  content: string;
  citedMeetingIds: string;
  citationsJson: string;
  createdAt: string;
}

export interface AskThread {
  id: string;
  scope: string;
  title: string;
  createdAt: string;
}

export interface AsrCatalogModel {
  id: string;
  label: string;
  hint: string;
  engine: string;
  int8: boolean;
  installed: boolean;
  downloadable: boolean;
  sizeBytes: number;
  dir: string;
}

export interface AsrCatalogStatus {
  helperAvailable: boolean;
  models: AsrCatalogModel[];
  modelsRoot: string | null;
}

export interface AsrDownloadProgress {
  id: string;
  file: string;
  downloaded: number;
  total: number;
  doneBytes: number;
  totalBytes: number;
}

export interface AsrRecommendation {
  tier: string;
  gpu: string | null;
  vramGb: number | null;
  model: string;
  reason: string;
  gpuModel: string | null;
}

export interface AsrSettings {
  device: string;
  hotwords: string;
  hasGpu: boolean;
  gpuReady: boolean;
}

export interface AudioBackendInfo {
  id: string;
  name: string;
  description: string;
}

export interface AudioChunk {
  id: number;
  data: number[];
  sample_rate: number;
  start_time_ms: number;
  duration_ms: number;
}

export interface AudioDevice {
  name: string;
  device_type: 'Input' | 'Output';
  label?: string;
  is_default: boolean;
}

export interface AudioFileInfo {
  path: string;
  filename: string;
  duration_seconds: number;
  size_bytes: number;
  format: string;
}

export interface AudioLevelEntry {
  device_name: string;
  device_type: string;
  rms_level: number;
  peak_level: number;
  is_active: boolean;
}

export interface AudioLevels {
  timestamp: number;
  levels: AudioLevelEntry[];
}

export interface AudioOutputInfo {
  device_name: string;
  is_bluetooth: boolean;
  sample_rate: number | null;
  device_type: string;
}

export interface AudioRecoveryResult {
  status: string;
  chunk_count: number;
  estimated_duration_seconds: number;
  audio_file_path: string | null;
  message: string;
  part: CheckpointPartInfo | null;
}

export interface AudioRestored {
  device_name: string;
  source: string;
}

export interface BatchFileInfo {
  path: string;
  filename: string;
  title: string;
  recordedAt: string | null;
  dateSource: string | null;
  durationSeconds: number;
  sizeBytes: number;
  error: string | null;
}

export interface BatchJob {
  id: number;
  path: string;
  filename: string;
  title: string;
  recordedAt: string;
  projectId: string | null;
  status: 'queued' | 'transcribing' | 'summarizing' | 'updating_project' | 'done' | 'failed' | 'cancelled' | 'skipped';
  progress: number;
  message: string;
  error: string | null;
  meetingId: string | null;
  warnings: string[];
  skipReason: string | null;
}

export interface BatchOptions {
  projectId: string | null;
  language: string | null;
  model: string | null;
  provider: string | null;
  templateId: string | null;
  summaryLanguage: string | null;
  summarize: boolean | null;
}

export interface BatchOptionsArg {
  projectId?: string | null;
  language?: string | null;
  model?: string | null;
  provider?: string | null;
  templateId?: string | null;
  summaryLanguage?: string | null;
  summarize?: boolean | null;
}

export interface BatchQueueState {
  jobs: BatchJob[];
  running: boolean;
}

export interface BatchRequestFile {
  path: string;
  title: string | null;
  recordedAt: string | null;
}

export interface BatchRequestFileArg {
  path: string;
  title?: string | null;
  recordedAt?: string | null;
}

export interface BestSettingsPlanResponse {
  plan: Plan;
  speedCached: boolean;
  llmError: string | null;
}

export interface BilingualSettings {
  autoTranslate: boolean;
}

export interface BilingualView {
  translation: SummaryTranslation | null;
  stale: boolean;
  running: boolean;
  done: number;
  total: number;
  target: string | null;
  original: string | null;
  originalNotes: string | null;
}

export interface Bookmark {
  id: string;
  meetingId: string;
  startMs: number;
  endMs: number | null;
  kind: string;
  label: string;
  createdAt: string;
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface BuiltinDownloadProgress {
  model: string;
  progress: number;
  downloaded_mb?: number;
  total_mb?: number;
  speed_mbps?: number;
  status: string;
  error?: string;
  kind?: string;
  detail?: string;
}

export interface BuiltinModelInfo {
  name: string;
  display_name: string;
  status: BuiltinModelStatus;
  path: string;
  size_mb: number;
  context_size: number;
  description: string;
  gguf_file: string;
  family: string;
  recommended_vram_mb: number;
  legacy: boolean;
  external: boolean;
  source: string | null;
  supported: boolean;
  found_in: string | null;
  has_vision: boolean;
  reason: string | null;
  missing_parts: number[] | null;
  file_check: string | null;
}

export interface BuiltinModelStatus {
  type: 'not_downloaded' | 'downloading' | 'available' | 'corrupted' | 'error' | 'copying';
  progress?: number;
  file_size?: number;
  expected_min_size?: number;
  message?: string;
  kind?: string;
  detail?: string;
  problem?: string;
}

export interface CalendarEventItem {
  calendarId: string;
  calendarName: string;
  color: string;
  uid: string;
  start: string;
  end: string;
  allDay: boolean;
  recurring: boolean;
  title: string;
  attendees: string[];
  location: string | null;
  busy: boolean;
  status: string;
  meetingId: string | null;
  projectId: string | null;
  projectName: string | null;
}

export interface CalendarInfo {
  id: string;
  name: string;
  source: string;
  urlMasked: string | null;
  color: string;
  enabled: boolean;
  remind: boolean;
  lastSyncedAt: string | null;
  lastError: string | null;
  eventCount: number;
}

export interface CalendarReminder {
  uid: string;
  start: string;
  title: string;
  calendarName: string;
  projectName: string | null;
  minutesUntil: number;
}

export interface CalendarRule {
  id: string;
  pattern: string;
  projectId: string;
}

export interface CalendarRuleInput {
  pattern: string;
  projectId: string;
}

export interface CalendarSettings {
  syncMinutes: number;
  remind: boolean;
  remindLeadMinutes: number;
}

export interface CalendarUpdate {
  name: string | null;
  color: string | null;
  enabled: boolean | null;
  remind: boolean | null;
  url: string | null;
}

export interface CalendarUpdateArg {
  name?: string | null;
  color?: string | null;
  enabled?: boolean | null;
  remind?: boolean | null;
  url?: string | null;
}

export interface CalendarUrlPreview {
  events: number;
  nextTitle: string | null;
  nextStart: string | null;
  nextAllDay: boolean;
  hasAttendees: boolean;
}

export interface CaptionBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CaptionLine {
  ids: number[];
  source: string;
  translation: string | null;
  status: string;
  target: string | null;
  speakerKey: string | null;
  audioStart: number;
}

export interface CaptionStatus {
  state: string;
  message: string | null;
  model: string | null;
}

export interface ChangedEntry {
  itemId: string;
  before: string;
  after: string;
}

export interface CheckpointPartInfo {
  version: number;
  partIndex: number;
  outputFile: string;
  sourcesFile: string;
  offsetSeconds: number;
  sequenceBase: number;
  resumeMeetingId: string | null;
  origin: string;
  startedAt: string;
  sampleRate: number;
  samplesWritten: number;
}

export interface Citation {
  index: number;
  chunkId: number;
  meetingId: string;
  meetingTitle: string;
  meetingDate: string;
  kind: string;
  startTime: number | null;
  segmentId: string | null;
  snippet: string;
  matchStart: number | null;
  matchEnd: number | null;
  snippetMarks: ([number, number])[];
}

export interface ClassifyApplied {
  batchId: string;
  applied: number;
}

export interface ClassifyBatchExtras {
  short: ShortMeeting[];
  groups: MeetingGroup[];
  llmUnavailable: boolean;
}

export interface ClassifyBatchState {
  running: boolean;
  done: number;
  total: number;
  proposals: ClassifyProposal[];
  unfiled: string[];
}

export interface ClassifyProposal {
  meetingId: string;
  title: string;
  projectId: string | null;
  projectName: string | null;
  confidence: string;
  source: string | null;
  reason: string;
  meetingType: string | null;
  typeSource: string | null;
}

export interface ClassifySettings {
  autoClassify: boolean;
  autoTags: boolean;
  onlyExistingTags: boolean;
}

export interface CleanupCandidate {
  id: string;
  title: string;
  createdAt: string;
  invalid: CleanupCheckOutcome;
}

export interface CleanupCheckOutcome {
  reason: string;
  seconds: number;
  speechSeconds: number;
  chars: number;
}

export interface CleanupSettings {
  enabled: boolean;
  minMinutes: number;
  trashDays: number;
}

export interface CleanupSettingsArg {
  enabled?: boolean;
  minMinutes?: number;
  trashDays?: number;
}

export interface Clip {
  id: string;
  meetingId: string;
  startMs: number;
  endMs: number;
  title: string;
  status: string;
  audioPath: string | null;
  text: string;
  createdAt: string;
}

export interface ClosedConfirmation {
  id: number;
}

export interface CloudStatus {
  account: OnlineAccount | null;
  consented: boolean;
  consent_version: string;
  keyring_locked: boolean;
}

export interface CollabAnswer {
  status: number;
  body: unknown;
}

export interface CollabAskResult {
  threadId: string;
  answer: SearchAnswer;
}

export interface ConfirmAnswered {
  tooLate: boolean;
}

export interface ContentOptions {
  info: boolean;
  summary: boolean;
  summaryLang: 'main' | 'translated' | 'both';
  notes: boolean;
  todos: boolean;
  transcript: boolean;
  transcriptSpeakers: boolean;
  transcriptTimes: boolean;
  translation: boolean;
  recipes: boolean;
  projectHistory: boolean;
  projectMeetings: 'none' | 'inline' | 'files';
}

export interface ContentOptionsArg {
  info?: boolean;
  summary?: boolean;
  summaryLang?: 'main' | 'translated' | 'both';
  notes?: boolean;
  todos?: boolean;
  transcript?: boolean;
  transcriptSpeakers?: boolean;
  transcriptTimes?: boolean;
  translation?: boolean;
  recipes?: boolean;
  projectHistory?: boolean;
  projectMeetings?: 'none' | 'inline' | 'files';
}

export interface CopilotCaption {
  kind: string;
  label: string;
  text: string;
}

export interface CopilotData {
  version: number;
  sessionId: string;
  startedAt: string | null;
  meetingId: string | null;
  projectId: string | null;
  notes: LiveNotes;
  suggestions: Suggestion[];
  qa: QaEntry[];
  myNotes: MyNoteLine[];
}

export interface CopilotNotesInterval {
  seconds: number;
}

export interface CopilotPlan {
  enabled: boolean;
  notesIntervalSec: number;
  suggestions: boolean;
  suggestIntervalSec: number;
  reason: string;
}

export interface CopilotSettings {
  enabled: boolean;
  notesEnabled: boolean;
  notesIntervalSec: number;
  followUp: boolean;
  risk: boolean;
  lookup: boolean;
  actions: boolean;
  suggestIntervalSec: number;
  maxConcurrent: number;
  showInCaption: boolean;
  qaIncludePast: boolean;
  provider: string;
  onlineAck: boolean;
  model: string;
  mergeSuggestions: boolean;
  defaultsVersion: number;
}

export interface CopilotSettingsArg {
  enabled?: boolean;
  notesEnabled?: boolean;
  notesIntervalSec?: number;
  followUp?: boolean;
  risk?: boolean;
  lookup?: boolean;
  actions?: boolean;
  suggestIntervalSec?: number;
  maxConcurrent?: number;
  showInCaption?: boolean;
  qaIncludePast?: boolean;
  provider?: string;
  onlineAck?: boolean;
  model?: string;
  mergeSuggestions?: boolean;
  defaultsVersion?: number;
}

export interface CopilotSnapshot {
  data: CopilotData;
  recording: boolean;
  status: CopilotStatus;
  lastTime: number;
  sessionOn: boolean;
}

export interface CopilotStatus {
  state: string;
  message: string | null;
  running: string[];
  pending: number;
  recording: boolean;
}

export interface CopilotSuggestionsOff {
}

export interface CopilotSummaryInput {
  text: string | null;
  notesAppendix: string | null;
}

export interface CustomOpenAIConfig {
  endpoint: string;
  apiKey: string | null;
  model: string;
  maxTokens: number | null;
  temperature: number | null;
  topP: number | null;
}

export interface CustomTemplate {
  id: string;
  name: string;
  prompt: string;
}

export interface DateRange {
  label: string;
  fromDate: string;
  toDate: string;
}

export interface DetectSettings {
  enabled: boolean;
  disabled_apps: string[];
  ignore_list: string[];
  stop_suggestion: boolean;
  popup: boolean;
  any_app: boolean;
}

export interface DetectSettingsArg {
  enabled?: boolean;
  disabled_apps?: string[];
  ignore_list?: string[];
  stop_suggestion?: boolean;
  popup?: boolean;
  any_app?: boolean;
}

export interface DiarizationComplete {
  meetingId: string;
  summary: DiarizationSummary;
}

export interface DiarizationCpu {
}

export interface DiarizationFailed {
  meetingId: string;
  code: string;
  message: string;
}

export interface DiarizationProgress {
  meetingId: string;
  stage: string;
  fraction: number | null;
}

export interface DiarizationSettings {
  useCpu: boolean;
  threads: number;
}

export interface DiarizationSummary {
  num_clusters: number;
  rows_labelled: number;
  rows_unlabelled: number;
  dropped_names: string[];
  auto_named: number;
  suggested: number;
  match_warning: string | null;
  device: string | null;
  device_note: string | null;
  analysis_seconds: number | null;
  count_mismatch: [number, number] | null;
}

export interface DroppedFiles {
  paths: string[];
}

export interface EndpointValidated {
  http_status: number;
  message: string;
  status: string;
}

export interface EngineState {
  device: string;
  gpuName: string | null;
  reason: string | null;
  detail: string | null;
}

export interface EngineTable {
  whisper: EngineState;
  llama: EngineState;
  sherpa: EngineState;
}

export interface EnrichItem {
  text: string;
  timeSec: number | null;
  heading: boolean;
  additions: EnrichNoteItem[];
  status: string;
}

export interface EnrichNoteItem {
  text: string;
  t: number | null;
}

export interface EnrichStatus {
  status: string;
  items: EnrichItem[];
  error: string | null;
  updatedAt: string | null;
  hasNotes: boolean;
  stale: boolean;
}

export interface ExportConflict {
  id: string;
  title: string;
  path: string;
  edited: boolean;
}

export interface ExportResult {
  cancelled: boolean;
  files: string[];
  folder: string | null;
  printDialog: boolean;
  conflicts: ExportConflict[];
}

export interface ExportSettings {
  format: 'pdf' | 'docx' | 'markdown' | 'obsidian';
  options: ContentOptions;
  lastDir: string | null;
  obsidian: ObsidianSettings;
}

export interface ExportSettingsArg {
  format?: 'pdf' | 'docx' | 'markdown' | 'obsidian';
  options?: ContentOptionsArg;
  lastDir?: string | null;
  obsidian?: ObsidianSettingsArg;
}

export interface FilePrompt {
  id: number;
  title: string;
  folder: boolean;
  save: boolean;
  suggestedName: string;
  multiple: boolean;
  filters: FilePromptFilter[];
}

export interface FilePromptFilter {
  name: string;
  extensions: string[];
}

export interface GlossaryApplied {
  meetingId: string;
  afterAssign: boolean;
}

export interface GlossaryCorrection {
  id: number;
  transcriptId: string;
  original: string;
  corrected: string;
  kind: string;
}

export interface GlossaryImportResult {
  added: number;
  merged: number;
}

export interface GlossaryMeetingState {
  projectId: string;
  fingerprint: string;
  replaceCount: number;
  llmStatus: string;
  llmCount: number;
  error: string | null;
  updatedAt: string;
}

export interface GlossaryTerm {
  id: string;
  projectId: string;
  term: string;
  misheard: string[];
  category: 'person' | 'company' | 'product' | 'term' | 'other';
  note: string;
  pinned: boolean;
  source: string;
  createdAt: string;
  updatedAt: string;
}

export interface GpuCard {
  index: number;
  name: string;
  driver_version: string;
  vram_total_mb: number;
  vram_free_mb: number;
  ok: boolean;
}

export interface GpuLoad {
  index: number;
  freeMb: number;
  totalMb: number;
  util: number;
}

export interface GpuLoadRow {
  index: number;
  uuid: string;
  name: string;
  usedMb: number;
  totalMb: number;
  freeMb: number;
  util: number;
}

export interface GpuSettings {
  asrGpu: number | null;
}

export interface GpuState {
  usable: boolean;
  reason: string;
  cards: GpuCard[];
  best_card_vram_mb: number;
  cuda_version: string | null;
  pack_ready: boolean;
  notice: string | null;
}

export interface GraphicsCardUse {
  index: number;
  name: string;
  usedMb: number;
  totalMb: number;
}

export interface GroqModel {
  id: string;
  owned_by: string | null;
}

export interface ImportComplete {
  duration_seconds: number | null;
  meeting_id: string;
  segments_count: number;
  title: string;
}

export interface ImportFailure {
  error: string;
}

export interface ImportProgress {
  stage: string;
  progress_percentage: number;
  message: string;
}

export interface ImportWarning {
  warning: string;
  details: string;
}

export interface Item {
  id: string;
  kind: 'decision' | 'todo' | 'issue' | 'info';
  text: string;
  status: 'open' | 'resolved' | 'noted';
  originMeetingId: string;
  originMeetingTitle: string;
  originMeetingDate: string;
  sources: ProjectSourceRef[];
  history: ItemChange[];
  resolvedMeetingId: string | null;
}

export interface ItemChange {
  meetingId: string;
  meetingDate: string;
  before: string;
  after: string;
}

export interface KeptDownloadFailure {
  key: string;
  error: string;
  kind: string | null;
  detail: string | null;
}

export interface LiveNotes {
  keyPoints: NoteItem[];
  decisions: NoteItem[];
  numbers: NoteItem[];
  todos: NoteItem[];
  coveredUntil: number;
  revision: number;
  updatedAt: string | null;
}

export interface LiveUsage {
  windowSec: number;
  tasks: UsageTaskRow[];
  gpus: GraphicsCardUse[];
}

export interface LlmOptions {
  summaryAllowThinking: boolean;
  translationAllowThinking: boolean;
  qaAllowThinking: boolean;
  projectAllowThinking: boolean;
  liveNotesAllowThinking: boolean;
  liveRiskAllowThinking: boolean;
  liveLookupAllowThinking: boolean;
  liveFollowUpAllowThinking: boolean;
  liveActionsAllowThinking: boolean;
  liveQaAllowThinking: boolean;
  recipeAllowThinking: boolean;
  glossaryAllowThinking: boolean;
  glossaryAutoCorrect: boolean;
  classifyAllowThinking: boolean;
  defaultsVersion: number;
}

export interface LlmOptionsArg {
  summaryAllowThinking?: boolean;
  translationAllowThinking?: boolean;
  qaAllowThinking?: boolean;
  projectAllowThinking?: boolean;
  liveNotesAllowThinking?: boolean;
  liveRiskAllowThinking?: boolean;
  liveLookupAllowThinking?: boolean;
  liveFollowUpAllowThinking?: boolean;
  liveActionsAllowThinking?: boolean;
  liveQaAllowThinking?: boolean;
  recipeAllowThinking?: boolean;
  glossaryAllowThinking?: boolean;
  glossaryAutoCorrect?: boolean;
  classifyAllowThinking?: boolean;
  defaultsVersion?: number;
}

export interface LlmProbe {
  model: string;
  firstTokenMs: number | null;
  totalMs: number;
  charsPerSec: number;
  thinksWhenOff: boolean;
}

export interface LlmSwapSettings {
  autoSwap: boolean;
  recordingModel: string;
  keepAliveMin: number;
  liveUsesBigModel: boolean;
}

export interface LlmSwapSettingsArg {
  autoSwap?: boolean;
  recordingModel?: string;
  keepAliveMin?: number;
  liveUsesBigModel?: boolean;
}

export interface LlmSwapStatus {
  phase: string;
  model: string | null;
  detail: string | null;
}

export interface LmStudioModel {
  id: string;
  displayName: string;
  loaded: boolean | null;
  kind: string | null;
  sizeBytes: number | null;
  context: number | null;
}

export interface LmStudioModelList {
  status: string;
  api: string | null;
  models: LmStudioModel[];
  endpoint: string;
}

export interface LmStudioSettings {
  endpoint: string;
  migratedNotice: boolean;
}

export interface LoadGuardLevel {
  level: number;
}

export interface McpInfo {
  binaryPath: string;
  binaryExists: boolean;
  dbPath: string;
  dbExists: boolean;
  platform: string;
}

export interface MediaAddress {
  path: string;
  url: string;
}

export interface MeetingCalendarLink {
  uid: string;
  start: string;
  title: string;
  attendees: string[];
  manual: boolean;
}

export interface MeetingCalendarLinkView {
  link: MeetingCalendarLink | null;
  dismissed: boolean;
  candidates: CalendarEventItem[];
}

export interface MeetingClassification {
  projectSource: string | null;
  projectReason: string | null;
  suggestedProjectId: string | null;
  suggestedProjectName: string | null;
  suggestedReason: string | null;
  meetingType: string | null;
  typeSource: string | null;
  types: MeetingType[];
  tags: MeetingTag[];
}

export interface MeetingDetails {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  transcripts: TranscriptEntry[];
}

export interface MeetingDetectApp {
  key: string;
  name: string;
}

export interface MeetingDetected {
  kind: string;
  appKey: string;
  appName: string;
}

export interface MeetingExportRequest {
  meetingIds: string[];
  format: 'pdf' | 'docx' | 'markdown' | 'obsidian';
  options: ContentOptions;
  overwrite: string[];
}

export interface MeetingExportRequestArg {
  meetingIds: string[];
  format: 'pdf' | 'docx' | 'markdown' | 'obsidian';
  options: ContentOptionsArg;
  overwrite?: string[];
}

export interface MeetingGlossaryStatus {
  projectId: string | null;
  projectName: string | null;
  termCount: number;
  state: GlossaryMeetingState | null;
  stale: boolean;
  corrections: GlossaryCorrection[];
}

export interface MeetingGroup {
  name: string;
  meetingIds: string[];
  reason: string;
}

export interface MeetingHeader {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  folder_path?: string;
  deleted_at?: string;
  recording_transcribed?: boolean;
}

export interface MeetingListItem {
  id: string;
  title: string;
  created_at: string;
  share_level: number;
  share_pending: boolean;
  share_issue: string | null;
  share_synced_at: string | null;
}

export interface MeetingRef {
  meetingId: string;
}

export interface MeetingShareChange {
  meetingId: string;
  level: number;
  pending: boolean;
  issue: string | null;
  syncedAt: string | null;
}

export interface MeetingShareState {
  level: number;
  emails: string[];
  syncedAt: string | null;
  onServer: boolean;
  pending: boolean;
  issue: string | null;
  link: string | null;
  linkExpires: string | null;
}

export interface MeetingSpeaker {
  meeting_id: string;
  speaker_key: string;
  display_name: string | null;
  voiceprint_id: string | null;
  match_state: string | null;
  suggested_voiceprint_id: string | null;
  suggested_name: string | null;
  suggested_score: number | null;
  speech_seconds: number | null;
}

export interface MeetingSpeakerSettings {
  meeting_mode: string | null;
  expected_speakers_min: number | null;
  expected_speakers_max: number | null;
}

export interface MeetingSpeakersAnswer {
  speakers: MeetingSpeaker[];
  meeting_mode: string | null;
  expected_speakers_min: number | null;
  expected_speakers_max: number | null;
  settings: MeetingSpeakerSettings;
}

export interface MeetingSummaryLanguage {
  language: string | null;
  storage: string;
}

export interface MeetingTag {
  name: string;
  source: string;
}

export interface MeetingTalkStats {
  lengthSeconds: number;
  speechSeconds: number;
  silenceSeconds: number;
  longSilences: number;
  minSilenceSeconds: number;
  segmentCount: number;
  legacy: boolean;
  needsAnalysis: boolean;
  speakers: SpeakerTalkStats[];
}

export interface MeetingTitle {
  meetingId: string;
  title: string;
}

export interface MeetingTranscriptPage {
  transcripts: TranscriptEntry[];
  total_count: number;
  has_more: boolean;
}

export interface MeetingType {
  id: string;
  name: string;
  templateId: string | null;
}

export interface MergeInfo {
  mergeId: string;
  primaryId: string;
  secondaryId: string;
  secondaryTitle: string;
  createdAt: string;
  expiresAt: string;
  canUndo: boolean;
  changedSince: string[];
}

export interface MergePreviewItem {
  id: string;
  title: string;
  createdAt: string;
  durationSeconds: number;
  projectName: string | null;
  hasAudio: boolean;
  hasFolder: boolean;
  hasRecording: boolean;
}

export interface MergeResult {
  mergeId: string;
  primaryId: string;
  secondaryId: string;
  offsetSeconds: number;
}

export interface MessageNote {
  message: string;
}

export interface MicCheckResult {
  verdict: string;
  level: number;
}

export interface MicDeviceChange {
  error?: string;
  device_name: string;
  device_label: string;
}

export interface ModelConfig {
  provider: string;
  model: string;
  whisperModel: string;
  apiKey: string | null;
  ollamaEndpoint: string | null;
  keyringLocked?: boolean;
}

export interface ModelFailure {
  modelName: string;
  error: string;
  kind?: string;
  detail?: string;
}

export interface ModelProgress {
  modelName: string;
  progress: number;
}

export interface ModelRef {
  modelName: string;
}

export interface ModelSourceRow {
  path: string;
  kind: 'lm_studio' | 'ollama' | 'folder';
  auto: boolean;
  enabled: boolean;
  exists: boolean;
  model_count: number;
  skipped: SkippedSourceFile[];
}

export interface ModelStatus {
  parakeet: string;
  summary: string;
  selected_summary_model?: string;
}

export interface ModelStatusArg {
  parakeet: string;
  summary: string;
  selected_summary_model?: string | null;
}

export interface ModelsRootInfo {
  path: string;
  default_path: string;
  is_default: boolean;
}

export interface MyNoteLine {
  text: string;
  time_sec: number | null;
}

export interface MyNoteLineArg {
  text?: string;
  time_sec?: number | null;
}

export interface NetMode {
  online: boolean;
}

export interface NewActionItem {
  meetingId: string;
  text: string;
  ownerName: string | null;
  dueDate: string | null;
  note: string | null;
}

export interface NewActionItemArg {
  meetingId: string;
  text: string;
  ownerName?: string | null;
  dueDate?: string | null;
  note?: string | null;
}

export interface NewBookmark {
  meetingId: string;
  startMs: number;
  endMs: number | null;
  kind: string;
  label: string;
}

export interface NewBookmarkArg {
  meetingId: string;
  startMs: number;
  endMs?: number | null;
  kind: string;
  label?: string;
}

export interface NewClip {
  meetingId: string;
  startMs: number;
  endMs: number;
  title: string;
}

export interface NoDetails {
}

export interface NoteItem {
  text: string;
  t: number | null;
}

export interface Notification {
  id: string | null;
  title: string;
  body: string;
  notification_type: 'RecordingStarted' | 'RecordingStopped' | 'RecordingPaused' | 'RecordingResumed' | 'TranscriptionComplete' | { MeetingReminder: number } | { SystemError: string } | 'Test';
  priority: 'Low' | 'Normal' | 'High' | 'Critical';
  timeout: 'Never' | { Seconds: number } | 'Default';
  icon: string | null;
  sound: boolean;
  actions: NotificationAction[];
}

export interface NotificationAction {
  id: string;
  title: string;
  action_type: 'Button' | 'Reply';
}

export interface NotificationArg {
  id?: string | null;
  title: string;
  body: string;
  notification_type: 'RecordingStarted' | 'RecordingStopped' | 'RecordingPaused' | 'RecordingResumed' | 'TranscriptionComplete' | { MeetingReminder: number } | { SystemError: string } | 'Test';
  priority: 'Low' | 'Normal' | 'High' | 'Critical';
  timeout: 'Never' | { Seconds: number } | 'Default';
  icon?: string | null;
  sound: boolean;
  actions: NotificationAction[];
}

export interface NotificationPreferences {
  show_recording_started: boolean;
  show_recording_stopped: boolean;
  show_recording_paused: boolean;
  show_recording_resumed: boolean;
  show_transcription_complete: boolean;
  show_meeting_reminders: boolean;
  show_system_errors: boolean;
  meeting_reminder_minutes: number[];
}

export interface NotificationSettings {
  recording_notifications: boolean;
  time_based_reminders: boolean;
  meeting_reminders: boolean;
  respect_do_not_disturb: boolean;
  notification_sound: boolean;
  system_permission_granted: boolean;
  consent_given: boolean;
  manual_dnd_mode: boolean;
  notification_preferences: NotificationPreferences;
}

export interface NotificationStats {
  consent_given: boolean;
  system_permission_granted: boolean;
  manual_dnd_active: boolean;
  system_dnd_active: boolean;
  recording_notifications_enabled: boolean;
  meeting_reminders_enabled: boolean;
}

export interface ObsidianSettings {
  vault: string | null;
  subfolder: string;
  wikilinks: boolean;
  autoExport: boolean;
}

export interface ObsidianSettingsArg {
  vault?: string | null;
  subfolder?: string;
  wikilinks?: boolean;
  autoExport?: boolean;
}

export interface OllamaModel {
  name: string;
  id: string;
  size: string;
  modified: string;
}

export interface OnboardingStatus {
  version: string;
  completed: boolean;
  current_step: number;
  model_status: ModelStatus;
  last_updated: string;
}

export interface OnboardingStatusArg {
  version: string;
  completed: boolean;
  current_step: number;
  model_status: ModelStatusArg;
  last_updated: string;
}

export interface OnlineAccount {
  email: string;
}

export interface OpenAIModel {
  id: string;
}

export interface OpenRouterModel {
  id: string;
  name: string;
  context_length: number | null;
  prompt_price: string | null;
  completion_price: string | null;
}

export interface PackProgress {
  phase: string;
  done: number;
  total: number;
}

export interface PackStatus {
  id: string;
  health: 'not_needed' | 'verifying' | 'ready' | 'missing' | 'broken' | 'legacy' | 'pending_restart';
  pack_dir: string | null;
  bad_files: string[];
  nvidia: boolean;
  whisper_gpu: boolean;
  size_mb: number;
  download_url: string;
  download_requested: boolean;
  other_packs: string[];
  restart_recommended: boolean;
  busy: boolean;
}

export interface PackageExportResult {
  path: string;
  meetings: number;
  audio_files: number;
  bytes: number;
}

export interface PackageImportProgress {
  stage: string;
  done: number;
  total: number;
}

export interface PackageImportResult {
  stopped: boolean;
  imported: number;
  overwritten: number;
  copied: number;
  skipped: number;
  skipped_in_trash: number;
  audio_files: number;
  meeting_ids: string[];
  repairs: PackageRepair[];
  project_notices: string[];
  recording_notices: string[];
}

export interface PackageMeetingPreview {
  id: string;
  title: string;
  exists: boolean;
  has_audio: boolean;
  in_trash: boolean;
}

export interface PackagePreview {
  path: string;
  app_version: string;
  exported_at: string;
  meetings: PackageMeetingPreview[];
}

export interface PackageRepair {
  meeting_id: string;
  meeting_title: string;
  table: string;
  column: string;
  problem: string;
  given: string;
  now: unknown;
  limit: number;
}

export interface PairingOffer {
  link: string;
  rows: string[];
  expiresInSeconds: number;
}

export interface PairingRequest {
  id: string;
  name: string;
  seconds: number;
}

export interface ParallelProcessingStatus {
  total_chunks: number;
  pending_chunks: number;
  processing_chunks: number;
  completed_chunks: number;
  failed_chunks: number;
  retry_queue_size: number;
  is_paused: boolean;
  is_stopped: boolean;
}

export interface PeopleChange {
  moved: PersonKeyMove[];
}

export type PerfAction =
  | ({ kind: 'diarizationCpu' } & DiarizationCpu)
  | ({ kind: 'copilotSuggestionsOff' } & CopilotSuggestionsOff)
  | ({ kind: 'copilotNotesInterval' } & CopilotNotesInterval)
  | ({ kind: 'thinkingAllOff' } & ThinkingAllOff);

export interface PerfApp {
  gpu: number;
  name: string;
  kind: string;
  usedMb: number | null;
}

export interface PerfCheckResult {
  gpus: GpuLoadRow[];
  apps: PerfApp[];
  cpuThreads: number;
  llm: LlmProbe | null;
  llmError: string | null;
  recommendations: PerfRecommendation[];
  hints: string[];
  checkedAt: string;
}

export interface PerfRecommendation {
  feature: string;
  level: string;
  reason: string;
  actions: PerfAction[];
}

export interface PersonDetails {
  person: PersonSummary;
  meetings: PersonMeeting[];
}

export interface PersonKeyMove {
  fromKey: string;
  toKey: string;
}

export interface PersonMeeting {
  meetingId: string;
  title: string;
  date: string;
  lengthSeconds: number;
  talkSeconds: number;
  share: number;
  unitsPerMinute: number | null;
  segments: number;
  projectId: string | null;
  projectName: string | null;
  speakerKeys: string[];
}

export interface PersonSummary {
  key: string;
  name: string;
  voiceprintId: string | null;
  sampleCount: number;
  meetingCount: number;
  talkSeconds: number;
  lastMeetingAt: string | null;
}

export interface PhoneDevice {
  id: string;
  name: string;
  pairedAt: string;
  lastSeen: string | null;
  seeAll: boolean;
}

export interface PhoneLinkStatus {
  enabled: boolean;
  running: boolean;
  error: string | null;
  port: number;
  hosts: string[];
  pcName: string;
  pairingOpen: boolean;
  pending: PairingRequest | null;
  devices: PhoneDevice[];
}

export interface Plan {
  gpus: PlanGpu[];
  asrGpu: number | null;
  asrModel: string;
  asrTier: string;
  diarizationGpu: number | null;
  llmSource: 'builtin' | 'lmStudio' | 'ollama' | 'localOther' | 'online' | 'none';
  llmGpu: number | null;
  llmBudgetMb: number;
  llmClass: string;
  llmExample: string;
  copilot: CopilotPlan;
  translation: string;
  thinkingCross: boolean;
  warnings: Warning[];
  recordingClass: string;
  recordingExample: string;
  summaryClass: string;
  summaryExample: string;
}

export interface PlanArg {
  gpus: PlanGpu[];
  asrGpu?: number | null;
  asrModel: string;
  asrTier: string;
  diarizationGpu?: number | null;
  llmSource: 'builtin' | 'lmStudio' | 'ollama' | 'localOther' | 'online' | 'none';
  llmGpu?: number | null;
  llmBudgetMb: number;
  llmClass: string;
  llmExample: string;
  copilot: CopilotPlan;
  translation: string;
  thinkingCross: boolean;
  warnings: WarningArg[];
  recordingClass?: string;
  recordingExample?: string;
  summaryClass?: string;
  summaryExample?: string;
}

export interface PlanGpu {
  index: number;
  name: string;
  totalMb: number;
  budgetMb: number;
}

export interface PriorSummary {
  id: string;
  reason: string;
  sourceMeetingId: string | null;
  sourceTitle: string | null;
  summaryJson: string;
  createdAt: string;
}

export interface Profile {
  id: string;
  name: string | null;
  email: string;
  company: string | null;
  position: string | null;
  created_at: string;
  updated_at: string;
}

export interface ProgressUpdate {
  added: string[];
  followUp: string[];
  resolved: string[];
  changed: ChangedEntry[];
  warnings: string[];
}

export interface ProjectDetail {
  project: ProjectInfo;
  meetings: ProjectMeetingEntry[];
  latest: ProjectVersionView | null;
  versions: ProjectVersionSummary[];
  syncReason: 'up_to_date' | 'append' | 'structure' | 'summary_edited';
  syncing: boolean;
  syncDone: number;
  syncTotal: number;
}

export interface ProjectExportRequest {
  projectId: string;
  format: 'pdf' | 'docx' | 'markdown' | 'obsidian';
  options: ContentOptions;
  overwrite: string[];
}

export interface ProjectExportRequestArg {
  projectId: string;
  format: 'pdf' | 'docx' | 'markdown' | 'obsidian';
  options: ContentOptionsArg;
  overwrite?: string[];
}

export interface ProjectInfo {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  lastError: string | null;
}

export interface ProjectListItem {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  lastError: string | null;
  meetingIds: string[];
  openItems: number;
  versionCount: number;
}

export interface ProjectMeetingEntry {
  id: string;
  title: string;
  date: string;
  hasSummary: boolean;
  processed: boolean;
}

export interface ProjectMeetingTalk {
  meetingId: string;
  title: string;
  date: string;
  lengthSeconds: number;
  speechSeconds: number;
  legacy: boolean;
  needsAnalysis: boolean;
  speakers: ProjectSpeakerTalk[];
  meShare: number | null;
}

export interface ProjectSourceRef {
  meetingId: string;
  meetingTitle: string;
  meetingDate: string;
  section: string | null;
  sectionIndex: number | null;
  quote: string | null;
  startTime: number | null;
}

export interface ProjectSpeakerTalk {
  label: string;
  personKey: string | null;
  talkSeconds: number;
  share: number;
  isMe: boolean;
}

export interface ProjectSuggestion {
  name: string;
  meetingIds: string[];
  titles: string[];
  reason: string;
}

export interface ProjectUpdated {
  projectId: string;
  syncing: boolean;
  done: number;
  total: number;
  error: string | null;
}

export interface ProjectVersionSummary {
  id: number;
  seq: number;
  meetingId: string;
  meetingTitle: string;
  meetingDate: string;
  createdAt: string;
  superseded: boolean;
  added: number;
  followUp: number;
  resolved: number;
  changed: number;
}

export interface ProjectVersionView {
  id: number;
  seq: number;
  meetingId: string;
  meetingTitle: string;
  meetingDate: string;
  createdAt: string;
  model: string | null;
  superseded: boolean;
  items: Item[];
  update: ProgressUpdate;
  userMarked: string[];
}

export interface QaEntry {
  id: string;
  question: string;
  answer: string | null;
  error: string | null;
  status: string;
  includePast: boolean;
  t: number | null;
  sources: SourceRef[];
  createdAt: string;
}

export interface QuickCheckVerdict {
  level: string;
  codes: string[];
  freeMb: number | null;
  charsPerSec: number | null;
}

export interface RecbarSettings {
  enabled: boolean;
  bounds: Bounds | null;
}

export interface RecbarState {
  recording: boolean;
  paused: boolean;
  seconds: number | null;
  offsetSeconds: number | null;
  level: number | null;
}

export interface Recipe {
  id: string;
  name: string;
  description: string;
  scope: 'meeting' | 'project' | 'both' | 'example';
  input: 'summary' | 'transcript';
  prompt: string;
  checklist: string[];
  builtin: boolean;
}

export interface RecipeArg {
  id?: string;
  name?: string;
  description?: string;
  scope?: 'meeting' | 'project' | 'both' | 'example';
  input?: 'summary' | 'transcript';
  prompt?: string;
  checklist?: string[];
  builtin?: boolean;
}

export interface RecipeRun {
  id: string;
  recipeId: string;
  recipeName: string;
  meetingId: string | null;
  projectId: string | null;
  output: string;
  notice: string | null;
  model: string | null;
  createdAt: string;
}

export interface RecipeRunDelta {
  runId: string;
  text: string;
}

export interface RecipeRunResult {
  runId: string;
  ok: boolean;
  cancelled: boolean;
  output: string;
  error: string | null;
  notice: string | null;
  run: RecipeRun | null;
}

export interface RecordOnlyState {
  active: boolean;
  canSwitch: boolean;
}

export interface RecordingArgs {
  save_path: string;
}

export interface RecordingClock {
  active_duration: number | null;
  current_pause_duration: number | null;
  is_active: boolean;
  is_paused: boolean;
  is_recording: boolean;
  recording_duration: number | null;
  total_pause_duration: number;
}

export interface RecordingFolderLines {
  meetingId: string | null;
  lines: SavedRecordingLine[];
}

export interface RecordingLock {
  version: number;
  pid: number;
  appVersion: string;
  startedAt: string;
  lastAlive: string;
  stoppedAt: string | null;
  folder: string | null;
  partIndex: number;
  resumeMeetingId: string | null;
}

export interface RecordingPartRow {
  meetingId: string;
  partIndex: number;
  audioFile: string | null;
  sourcesFile: string | null;
  offsetSeconds: number;
  durationSeconds: number;
  startedAt: string;
  origin: string;
  sourceMeetingId: string | null;
  createdAt: string;
}

export interface RecordingPreferences {
  save_folder: string;
  auto_save: boolean;
  file_format: string;
  device_selection_version: [number, number];
  preferred_mic_device: string | null;
  preferred_system_device: string | null;
  meeting_mode_default: string | null;
  my_name: string | null;
  echo_guard: boolean;
  save_source_tracks: boolean;
  auto_diarize: boolean;
  sherpa_device: string | null;
  sherpa_hotwords: string | null;
  record_only: boolean;
}

export interface RecordingPreferencesArg {
  save_folder: string;
  auto_save: boolean;
  file_format: string;
  device_selection_version?: [number, number];
  preferred_mic_device?: string | null;
  preferred_system_device?: string | null;
  meeting_mode_default?: string | null;
  my_name?: string | null;
  echo_guard?: boolean;
  save_source_tracks?: boolean;
  auto_diarize?: boolean;
  sherpa_device?: string | null;
  sherpa_hotwords?: string | null;
  record_only?: boolean;
}

export interface RecordingSaveFailed {
  meeting_folder: string;
  error: string;
  audio_saved: boolean;
}

export interface RecordingSaved {
  audio_file: string;
  meeting_folder: string | null;
  meeting_name: string | null;
  part_index: number;
  transcript_file: string | null;
}

export interface RecordingStarted {
  message: string;
  devices: string[];
  workers: number;
}

export interface RecordingStopped {
  message: string;
  folder_path: string | null;
  meeting_name: string | null;
  part_index: number;
  offset_seconds: number | null;
  resume_meeting_id: string | null;
  part_origin: string;
  part_started_at: string | null;
  save_error: string | null;
  audio_saved: boolean | null;
  audio_kept: boolean;
  audio_kept_reason: string | null;
  audio_kept_at: string | null;
  stopped_by_audio_error: string | null;
  record_only: boolean;
}

export interface RecordingsFolderFallback {
  savedFolder: string;
  reason: string;
  folder: string;
  use: string;
}

export interface RecordingsFolderInfo {
  path: string;
  default_path: string;
  is_default: boolean;
  active_path: string;
}

export interface RememberedCorrection {
  projectId: string;
  projectName: string;
  termId: string;
  added: boolean;
  previous: TermInput | null;
}

export interface RememberedCorrectionArg {
  projectId: string;
  projectName: string;
  termId: string;
  added: boolean;
  previous?: TermInputArg | null;
}

export interface ResourceStatus {
  can_proceed: boolean;
  cpu_ok: boolean;
  memory_ok: boolean;
  temperature_ok: boolean;
  warnings: string[];
}

export interface ResumeCheck {
  ok: boolean;
  reason: string | null;
  durationSeconds: number;
  parts: number;
}

export interface ResumeTarget {
  meetingId: string;
  title: string;
  partIndex: number;
  offsetSeconds: number | null;
  folder: string;
}

export interface RetranscriptionBatchItem {
  meeting_id: string;
  title: string;
  status: string;
  error: string | null;
}

export interface RetranscriptionBatchState {
  running: boolean;
  items: RetranscriptionBatchItem[];
}

export interface RetranscriptionComplete {
  duration_seconds: number | null;
  language: string | null;
  meeting_id: string;
  segments_count: number;
}

export interface RetranscriptionFailure {
  meeting_id: string;
  error: string;
}

export interface RetranscriptionProgress {
  meeting_id: string;
  stage: string;
  progress_percentage: number;
  message: string;
}

export interface RetranscriptionStarted {
  meeting_id: string;
  message: string;
}

export interface RunRequest {
  recipeId: string;
  meetingId: string | null;
  projectId: string | null;
  exampleText: string | null;
}

export interface RunRequestArg {
  recipeId?: string;
  meetingId?: string | null;
  projectId?: string | null;
  exampleText?: string | null;
}

export interface SavedRecordingLine {
  id: string;
  text: string;
  timestamp: string;
  sequence_id: number;
  audio_start_time: number;
  audio_end_time: number;
  duration: number;
  confidence: number;
  speaker_key: string | null;
  original_text?: string;
}

export interface SearchAnswer {
  text: string | null;
  noMatch: boolean;
  error: string | null;
  citations: Citation[];
  sources: Citation[];
  dateRange: DateRange | null;
  dateRangeRelaxed: boolean;
  model: string | null;
}

export interface SearchFilters {
  dateFrom: string | null;
  dateTo: string | null;
  meetingIds: string[];
  kinds: string[] | null;
  limit: number | null;
  inferDates: boolean | null;
}

export interface SearchFiltersArg {
  dateFrom?: string | null;
  dateTo?: string | null;
  meetingIds?: string[];
  kinds?: string[] | null;
  limit?: number | null;
  inferDates?: boolean | null;
}

export interface SearchHit {
  chunkId: number;
  meetingId: string;
  meetingTitle: string;
  meetingDate: string;
  kind: string;
  seq: number;
  text: string;
  snippet: string;
  startTime: number | null;
  endTime: number | null;
  segmentIds: string[];
  score: number;
  matchStart: number | null;
  matchEnd: number | null;
  snippetMarks: ([number, number])[];
}

export interface SearchIndexStatus {
  indexedMeetings: number;
  chunks: number;
  pending: number;
}

export interface SearchReindexed {
  meetingsIndexed: number;
  meetingsRemoved: number;
}

export interface SearchResult {
  hits: SearchHit[];
  terms: string[];
  dateRange: DateRange | null;
  dateRangeRelaxed: boolean;
}

export interface SegmentTranslation {
  segmentId: string;
  translation: string;
  target: string;
}

export interface ShareSetting {
  level: number;
  emails: string[];
}

export interface SharingAvailable {
  available: boolean;
}

export interface SharingStatus {
  available: boolean | null;
}

export interface ShortMeeting {
  meetingId: string;
  title: string;
  seconds: number;
  reason: string;
}

export interface ShownConfirmation {
  id: number;
  body: string;
  yes: string;
  cancel: string | null;
  lang: string | null;
}

export interface ShutdownProgress {
  stage: string;
  message: string;
  progress: number;
  detailed?: boolean;
  elapsed_seconds?: number;
}

export interface SkippedSourceFile {
  file: string;
  size_bytes: number;
  reason: string;
}

export interface SourceRef {
  meetingId: string;
  meetingTitle: string;
  meetingDate: string;
  kind: string;
  startTime: number | null;
  snippet: string;
}

export interface SpeakerModelBytes {
  id: string;
  downloaded: number;
  total: number;
}

export interface SpeakerModelStatus {
  id: string;
  label: string;
  path: string;
  present: boolean;
  downloadable: boolean;
  sizeBytes: number;
}

export interface SpeakerModelsState {
  modelsRoot: string | null;
  models: SpeakerModelStatus[];
  helperAvailable: boolean;
  activeModel: string;
}

export interface SpeakerTalkStats {
  speakerKey: string;
  talkSeconds: number;
  share: number;
  cjkChars: number;
  words: number;
  unitsPerMinute: number | null;
  segments: number;
  longestTurn: TalkTurn;
}

export interface SpeechHelperStatus {
  available: boolean;
  path: string | null;
  error: string | null;
  info: unknown;
}

export interface SpeechPick {
  provider: string;
  model: string;
}

export interface StorageFailing {
  error: string;
  kept_at: string | null;
}

export interface StoredNote {
  status: string;
  message: string;
}

export interface Suggestion {
  id: string;
  kind: 'followUp' | 'risk' | 'lookup' | 'action';
  text: string;
  detail: string | null;
  t: number | null;
  sources: SourceRef[];
  owner: string | null;
  due: string | null;
  pinned: boolean;
  dismissed: boolean;
  seenCount: number;
  createdAt: string;
  updatedAt: string | null;
}

export interface SummaryCancelAnswer {
  cancelled: boolean;
  meeting_id: string;
  message: string;
}

export interface SummaryLanguageDetection {
  language: string | null;
  reason: 'detected' | 'tie' | 'low_confidence' | 'unsupported' | 'empty';
}

export interface SummaryProgress {
  stage: string;
  piece: number;
  pieces: number;
  again: boolean;
}

export interface SummaryRecord {
  status: string;
  meetingName: string | null;
  meeting_id: string;
  start: string | null;
  end: string | null;
  data: unknown;
  error: string | null;
  progress: SummaryProgress | null;
}

export interface SummaryStartReply {
  message: string;
  process_id: string;
}

export interface SummaryTranslation {
  language: string;
  content: string;
  notesContent: string | null;
  status: string;
  error: string | null;
  sourceHash: string;
  edited: boolean;
  updatedAt: string;
}

export interface SummaryTranslationProgress {
  meetingId: string;
  status: string;
  done: number;
  total: number;
}

export interface SystemFigures {
  available_memory_mb: number;
  cpu_cores: number;
  cpu_temperature_celsius: number | null;
  cpu_usage_percent: number | null;
  memory_used_percent: number | null;
  total_memory_mb: number;
}

export interface TagCount {
  name: string;
  count: number;
}

export interface TalkTurn {
  start: number;
  end: number;
}

export interface TemplateChoice {
  id: string;
  name: string;
  description: string;
  is_custom: boolean;
}

export interface TemplateDetails {
  id: string;
  name: string;
  description: string;
  sections: string[];
}

export interface TermInput {
  term: string;
  misheard: string[];
  category: 'person' | 'company' | 'product' | 'term' | 'other';
  note: string;
  pinned: boolean;
}

export interface TermInputArg {
  term?: string;
  misheard?: string[];
  category?: 'person' | 'company' | 'product' | 'term' | 'other';
  note?: string;
  pinned?: boolean;
}

export interface ThinkingAllOff {
}

export interface TitleState {
  source: string;
}

export interface TitleSuggestion {
  meetingId: string;
  title: string;
}

export interface TranscriptChunkLoss {
  chunks_queued: number;
  chunks_completed: number;
  chunks_lost: number;
  message: string;
}

export interface TranscriptConfig {
  provider: string;
  model: string;
  apiKey: string | null;
  keyringLocked?: boolean;
}

export interface TranscriptEdit {
  transcriptId: string;
  originalText: string;
  source: string;
  editedAt: string;
}

export interface TranscriptEntry {
  id: string;
  text: string;
  timestamp: string;
  audio_start_time?: number;
  audio_end_time?: number;
  duration?: number;
  speaker_key?: string;
  speaker_conf?: number;
}

export interface TranscriptSaved {
  status: string;
  message: string;
  meeting_id: string;
}

export interface TranscriptSearchResult {
  id: string;
  title: string;
  matchContext: string;
  timestamp: string;
  matchMarks: ([number, number])[];
  startTime: number | null;
  endTime: number | null;
}

export interface TranscriptSegment {
  audio_end_time: number;
  audio_start_time: number;
  confidence: number;
  display_time: string;
  duration: number;
  id: string;
  original_text?: string;
  sequence_id: number;
  speaker_key: string | null;
  text: string;
}

export interface TranscriptTrashItem {
  id: number;
  transcriptId: string;
  meetingId: string;
  meetingTitle: string | null;
  text: string;
  audioStartTime: number | null;
  deletedAt: string;
}

export interface TranscriptUpdate {
  text: string;
  timestamp: string;
  source: string;
  sequence_id: number;
  chunk_start_time: number;
  is_partial: boolean;
  confidence: number;
  audio_start_time: number;
  audio_end_time: number;
  duration: number;
  speaker_key: string | null;
}

export interface TranscriptionBacklog {
  pending: number;
  seconds: number;
  lag_seconds: number;
}

export interface TranscriptionFailure {
  error: string;
  userMessage: string;
  actionable: boolean;
  phase: string;
}

export interface TranscriptionProgress {
  worker_id: number;
  chunks_completed: number;
  chunks_queued: number;
  progress_percentage: number;
  message: string;
}

export interface TranscriptionQueueComplete {
  total_chunks: number;
  message: string;
}

export interface TranscriptionStatus {
  chunks_in_queue: number;
  is_processing: boolean;
  last_activity_ms: number;
}

export interface TranslatorRoute {
  source: string;
  hymt2Ready: boolean;
}

export interface TranslatorSettings {
  enabled: boolean;
  target: string;
  provider: string;
  model: string;
  fontSize: number;
  opacity: number;
  showOriginal: boolean;
  autoShow: boolean;
  bounds: CaptionBounds | null;
  defaultsRev: number;
}

export interface TranslatorSettingsArg {
  enabled: boolean;
  target: string;
  provider: string;
  model: string;
  fontSize: number;
  opacity: number;
  showOriginal: boolean;
  autoShow: boolean;
  bounds?: CaptionBounds | null;
  defaultsRev: number;
}

export interface TrashEntry {
  id: string;
  title: string;
  createdAt: string;
  deletedAt: string;
  purgeAt: string;
  shareLevel: number;
  shareIssue: string | null;
  keepsOnlineCopy: boolean;
  mergedInto?: string;
}

export interface UnfinishedImport {
  kind: string;
  title: string;
  path: string | null;
  policy: string | null;
  imported: number | null;
  total: number | null;
}

export interface UnsavedRecording {
  folder: string;
  title: string | null;
  startedAt: string | null;
  lastUpdated: string;
}

export interface UpdateCheck {
  configured: boolean;
  available: boolean;
  currentVersion: string;
  version: string | null;
  date: string | null;
  notes: string | null;
  changelog: unknown;
}

export interface UpdateConfig {
  endpoint: string;
  pubkey: string;
  checkOnStartup: boolean;
  startupCheckOff: boolean;
}

export interface UpdateConfigArg {
  endpoint?: string;
  pubkey?: string;
  checkOnStartup?: boolean;
  startupCheckOff?: boolean;
}

export interface UsageReport {
  meetingId: string;
  title: string;
  minutes: number;
  rows: UsageTaskRow[];
  peakVramMb: number | null;
  advice: string[];
}

export interface UsageTaskRow {
  task: string;
  requests: number;
  busyMs: number;
  share: number;
  promptTokens: number;
  completionTokens: number;
  thinking: boolean;
}

export type VoiceprintLearnResult =
  | ({ kind: 'learned' } & VoiceprintLearned)
  | ({ kind: 'notLearned' } & VoiceprintNotLearned)
  | ({ kind: 'needsConfirm' } & VoiceprintNeedsConfirm)
  | ({ kind: 'reset' } & VoiceprintReset);

export interface VoiceprintLearned {
  personId: string;
  personName: string;
  samples: number;
}

export interface VoiceprintListEntry {
  id: string;
  name: string;
  sampleCount: number;
  totalSeconds: number;
  otherModelSamples: number;
  lastSeenAt: string | null;
}

export interface VoiceprintNeedsConfirm {
  personName: string;
  similarity: number;
}

export interface VoiceprintNotLearned {
  reason: 'no_voiceprint' | 'model_mismatch' | 'too_short';
}

export interface VoiceprintReset {
}

export interface Warning {
  code: string;
  gpu: number | null;
  name: string | null;
  mb: number | null;
}

export interface WarningArg {
  code: string;
  gpu?: number | null;
  name?: string | null;
  mb?: number | null;
}

export interface WatchFolder {
  id: string;
  sourcePath: string;
  includeSubfolders: boolean;
  destPath: string;
  mode: string;
  projectId: string | null;
  language: string;
  enabled: boolean;
}

export interface WatchFolderArg {
  id?: string;
  sourcePath?: string;
  includeSubfolders?: boolean;
  destPath?: string;
  mode?: string;
  projectId?: string | null;
  language?: string;
  enabled?: boolean;
}

export interface WatchFolderDone {
  meetingIds: string[];
}

export interface WatchImport {
  id: string;
  folderId: string;
  hash: string;
  fileName: string;
  sourcePath: string;
  destPath: string;
  meetingId: string | null;
  status: string;
  error: string | null;
  recordedAt: string | null;
  durationSeconds: number;
  createdAt: string;
  updatedAt: string;
}

export interface WatchStatus {
  watching: number;
  pending: number;
  processing: number;
  failed: number;
  folderErrors: Record<string, string>;
}

export interface WhisperModelEntry {
  name: string;
  path: string;
  size_mb: number;
  accuracy: string;
  speed: string;
  status: unknown;
  description: string;
  downloadable: boolean;
  file_check: string | null;
}

export interface WindowPosition {
  x: number;
  y: number;
}

export interface WindowSize {
  width: number;
  height: number;
}

/** Each command's arguments object and answer. */
export interface CommandTypes {
  action_item_add: { args: { item: NewActionItemArg }; answer: string };
  action_item_delete: { args: { id: string }; answer: null };
  action_item_update: { args: { id: string; patch: ActionItemPatchArg }; answer: null };
  action_items_import_from_summary: { args: { meetingId: string }; answer: number };
  action_items_list: { args: { meetingId?: string | null; status?: string | null }; answer: ActionItem[] };
  api_append_recording_part: { args: { meetingId: string; transcripts: unknown[]; folderPath?: string | null; partIndex: number; offsetSeconds: number; origin?: string | null; startedAt?: string | null }; answer: AppendedRecordingPart };
  api_cancel_summary: { args: { meetingId: string; processId: string }; answer: SummaryCancelAnswer };
  api_create_custom_template: { args: { name: string; prompt: string }; answer: CustomTemplate };
  api_delete_custom_template: { args: { templateId: string }; answer: null };
  api_delete_meeting: { args: { meetingId: string }; answer: StoredNote };
  api_detect_transcript_summary_language: { args: { transcriptTexts: string[] }; answer: SummaryLanguageDetection };
  api_get_api_key: { args: { provider: string; unlock?: boolean | null }; answer: string };
  api_get_custom_openai_config: { args: { unlock?: boolean | null }; answer: CustomOpenAIConfig | null };
  api_get_meeting: { args: { meetingId: string }; answer: MeetingDetails };
  api_get_meeting_detected_summary_language: { args: { meetingId: string }; answer: MeetingSummaryLanguage };
  api_get_meeting_metadata: { args: { meetingId: string }; answer: MeetingHeader };
  api_get_meeting_speakers: { args: { meetingId: string }; answer: MeetingSpeakersAnswer };
  api_get_meeting_summary_language: { args: { meetingId: string }; answer: MeetingSummaryLanguage };
  api_get_meeting_transcripts: { args: { meetingId: string; limit: number; offset: number }; answer: MeetingTranscriptPage };
  api_get_meetings: { args: Record<string, never>; answer: MeetingListItem[] };
  api_get_model_config: { args: Record<string, never>; answer: ModelConfig | null };
  api_get_profile: { args: { email: string; authToken?: string | null }; answer: Profile };
  api_get_summary: { args: { meetingId: string }; answer: SummaryRecord };
  api_get_template_details: { args: { templateId: string }; answer: TemplateDetails };
  api_get_transcript_api_key: { args: { provider: string; unlock?: boolean | null }; answer: string };
  api_get_transcript_config: { args: Record<string, never>; answer: TranscriptConfig };
  api_list_custom_templates: { args: Record<string, never>; answer: CustomTemplate[] };
  api_list_templates: { args: Record<string, never>; answer: TemplateChoice[] };
  api_process_transcript: { args: { text: string; model: string; modelName: string; meetingId?: string | null; chunkSize?: number | null; overlap?: number | null; customPrompt?: string | null; templateId?: string | null; templateChosen?: boolean | null; summaryLanguage?: string | null; authToken?: string | null; forceChunked?: boolean | null; unlock?: boolean | null }; answer: SummaryStartReply };
  api_rename_speaker: { args: { meetingId: string; speakerKey: string; displayName: string }; answer: null };
  api_save_custom_openai_config: { args: { endpoint: string; apiKey?: string | null; model: string; maxTokens?: number | null; temperature?: number | null; topP?: number | null }; answer: StoredNote };
  api_save_meeting_detected_summary_language: { args: { meetingId: string; detectedSummaryLanguage?: string | null }; answer: MeetingSummaryLanguage };
  api_save_meeting_summary: { args: { meetingId: string; summary: unknown /* a summary document as the page edited it; its sections follow the meeting's template */ }; answer: MessageNote };
  api_save_meeting_summary_language: { args: { meetingId: string; summaryLanguage?: string | null }; answer: MeetingSummaryLanguage };
  api_save_meeting_title: { args: { meetingId: string; title: string }; answer: MessageNote };
  api_save_model_config: { args: { provider: string; model: string; whisperModel: string; apiKey?: string | null; ollamaEndpoint?: string | null }; answer: StoredNote };
  api_save_profile: { args: { id: string; email: string; authToken?: string | null }; answer: unknown /* the backend's answer to a change, passed on as it came */ };
  api_save_transcript: { args: { meetingTitle: string; transcripts: unknown[]; folderPath?: string | null; meetingMode?: string | null; expectedSpeakersMin?: number | null; expectedSpeakersMax?: number | null }; answer: TranscriptSaved };
  api_save_transcript_config: { args: { provider: string; model: string; apiKey?: string | null }; answer: StoredNote };
  api_search_transcripts: { args: { query: string }; answer: TranscriptSearchResult[] };
  api_set_meeting_speaker_settings: { args: { meetingId: string; meetingMode?: string | null; expectedSpeakersMin?: number | null; expectedSpeakersMax?: number | null }; answer: null };
  api_summary_other_source: { args: { meetingId: string }; answer: string | null };
  api_swap_meeting_summary: { args: { meetingId: string }; answer: boolean };
  api_test_custom_openai_connection: { args: { endpoint: string; apiKey?: string | null; model: string }; answer: EndpointValidated };
  api_update_custom_template: { args: { templateId: string; name: string; prompt: string }; answer: CustomTemplate };
  api_update_profile: { args: { email: string; company: string; position: string; authToken?: string | null }; answer: unknown /* the backend's answer to a change, passed on as it came */ };
  api_validate_template: { args: { templateJson: string }; answer: string };
  ask_thread_delete: { args: { threadId: string }; answer: null };
  ask_thread_messages: { args: { threadId: string }; answer: AskMessage[] };
  ask_threads_list: { args: { meetingId?: string | null }; answer: AskThread[] };
  asr_catalog_status: { args: Record<string, never>; answer: AsrCatalogStatus };
  asr_download_model: { args: { id: string }; answer: null };
  asr_get_settings: { args: Record<string, never>; answer: AsrSettings };
  asr_parakeet_notice_take: { args: Record<string, never>; answer: boolean };
  asr_recommendation: { args: { uiLanguage?: string | null }; answer: AsrRecommendation };
  asr_set_settings: { args: { device: string; hotwords: string }; answer: null };
  auto_title_apply: { args: { meetingId: string; title: string }; answer: null };
  auto_title_batch_suggest: { args: { meetingIds: string[] }; answer: TitleSuggestion[] };
  auto_title_regenerate: { args: { meetingId: string }; answer: string };
  auto_title_state: { args: { meetingId: string }; answer: TitleState };
  auto_title_suggest: { args: { meetingId: string }; answer: string | null };
  autostart_get: { args: Record<string, never>; answer: boolean };
  autostart_set: { args: { enabled: boolean }; answer: null };
  batch_import_cancel: { args: Record<string, never>; answer: BatchQueueState };
  batch_import_clear: { args: Record<string, never>; answer: BatchQueueState };
  batch_import_inspect: { args: { paths: string[] }; answer: BatchFileInfo[] };
  batch_import_pick_files: { args: Record<string, never>; answer: BatchFileInfo[] };
  batch_import_process_skipped: { args: { jobIds: number[] }; answer: BatchQueueState };
  batch_import_start: { args: { files: BatchRequestFileArg[]; options?: BatchOptionsArg | null }; answer: BatchQueueState };
  batch_import_status: { args: Record<string, never>; answer: BatchQueueState };
  best_settings_apply: { args: { plan: PlanArg }; answer: null };
  best_settings_plan: { args: { uiLanguage?: string | null }; answer: BestSettingsPlanResponse };
  bilingual_get: { args: { meetingId: string }; answer: BilingualView };
  bilingual_get_settings: { args: Record<string, never>; answer: BilingualSettings };
  bilingual_save: { args: { meetingId: string; content: string }; answer: null };
  bilingual_set_settings: { args: { settings: BilingualSettings }; answer: null };
  bilingual_translate: { args: { meetingId: string }; answer: null };
  bookmark_add: { args: { bookmark: NewBookmarkArg }; answer: Bookmark };
  bookmark_delete: { args: { id: string }; answer: null };
  bookmarks_list: { args: { meetingId: string }; answer: Bookmark[] };
  builtin_ai_cancel_download: { args: { modelName: string }; answer: null };
  builtin_ai_delete_model: { args: { modelName: string }; answer: null };
  builtin_ai_download_model: { args: { modelName: string }; answer: null };
  builtin_ai_get_available_summary_model: { args: Record<string, never>; answer: string | null };
  builtin_ai_get_model_info: { args: { modelName: string }; answer: BuiltinModelInfo | null };
  builtin_ai_get_recommended_model: { args: Record<string, never>; answer: string };
  builtin_ai_is_model_ready: { args: { modelName: string; refresh?: boolean | null }; answer: boolean };
  builtin_ai_list_models: { args: Record<string, never>; answer: BuiltinModelInfo[] };
  builtin_ai_rescan: { args: Record<string, never>; answer: BuiltinModelInfo[] };
  builtin_sources_add: { args: { path: string }; answer: null };
  builtin_sources_get: { args: Record<string, never>; answer: ModelSourceRow[] };
  builtin_sources_pick_folder: { args: Record<string, never>; answer: string | null };
  builtin_sources_remove: { args: { path: string }; answer: null };
  builtin_sources_set_enabled: { args: { path: string; enabled: boolean }; answer: null };
  calculate_optimal_workers: { args: Record<string, never>; answer: number };
  calendar_add_url: { args: { name: string; url: string; color?: string | null }; answer: CalendarInfo };
  calendar_decline_reminder: { args: { uid: string; start: string }; answer: null };
  calendar_delete: { args: { id: string }; answer: null };
  calendar_events: { args: { from: string; to: string }; answer: CalendarEventItem[] };
  calendar_get_settings: { args: Record<string, never>; answer: CalendarSettings };
  calendar_import_file: { args: Record<string, never>; answer: CalendarInfo | null };
  calendar_list: { args: Record<string, never>; answer: CalendarInfo[] };
  calendar_meeting_link: { args: { meetingId: string }; answer: MeetingCalendarLinkView };
  calendar_rules_list: { args: Record<string, never>; answer: CalendarRule[] };
  calendar_rules_save: { args: { rules: CalendarRuleInput[] }; answer: null };
  calendar_set_meeting_link: { args: { meetingId: string; uid?: string | null; start?: string | null }; answer: null };
  calendar_set_pending_import: { args: { uid: string; start: string }; answer: null };
  calendar_set_settings: { args: { settings: CalendarSettings }; answer: null };
  calendar_sync_now: { args: Record<string, never>; answer: CalendarInfo[] };
  calendar_test_url: { args: { url: string }; answer: CalendarUrlPreview };
  calendar_update: { args: { id: string; update: CalendarUpdateArg }; answer: null };
  cancel_import_command: { args: Record<string, never>; answer: null };
  cancel_retranscription_command: { args: Record<string, never>; answer: null };
  caption_panel_set: { args: { visible: boolean }; answer: boolean };
  caption_window_is_visible: { args: Record<string, never>; answer: boolean };
  caption_window_set: { args: { visible: boolean }; answer: boolean };
  caption_window_toggle: { args: Record<string, never>; answer: boolean };
  check_default_legacy_database: { args: Record<string, never>; answer: string | null };
  check_first_launch: { args: Record<string, never>; answer: boolean };
  check_microphone: { args: { deviceName?: string | null }; answer: MicCheckResult };
  check_resource_constraints: { args: Record<string, never>; answer: ResourceStatus };
  check_screen_recording_permission_command: { args: Record<string, never>; answer: boolean };
  check_system_audio_permissions_command: { args: Record<string, never>; answer: boolean };
  classify_answer_suggestion: { args: { meetingId: string; accept: boolean }; answer: null };
  classify_apply: { args: { rows: unknown }; answer: ClassifyApplied };
  classify_batch_cancel: { args: Record<string, never>; answer: null };
  classify_batch_extras: { args: { meetingIds: string[]; shortMinutes?: number | null; useLlm?: boolean | null }; answer: ClassifyBatchExtras };
  classify_batch_start: { args: { meetingIds?: string[] | null }; answer: number };
  classify_batch_state: { args: Record<string, never>; answer: ClassifyBatchState };
  classify_create_project_from_suggestion: { args: { name: string; meetingIds: string[] }; answer: string };
  classify_dismiss_project_suggestion: { args: { meetingIds: string[] }; answer: null };
  classify_get: { args: { meetingId: string }; answer: MeetingClassification };
  classify_get_settings: { args: Record<string, never>; answer: ClassifySettings };
  classify_list_types: { args: Record<string, never>; answer: MeetingType[] };
  classify_meeting_template: { args: { meetingId: string }; answer: string | null };
  classify_project_suggestions: { args: Record<string, never>; answer: ProjectSuggestion[] };
  classify_reject: { args: { meetingId: string }; answer: null };
  classify_set_settings: { args: { settings: unknown }; answer: null };
  classify_set_type: { args: { meetingId: string; typeId: string }; answer: null };
  classify_set_type_template: { args: { typeId: string; templateId?: string | null }; answer: null };
  classify_undo: { args: { batchId: string }; answer: number };
  cleanup_candidates: { args: Record<string, never>; answer: CleanupCandidate[] };
  cleanup_check: { args: { meetingId: string }; answer: CleanupCheckOutcome | null };
  cleanup_checkpoints: { args: { meetingFolder: string }; answer: null };
  cleanup_get_settings: { args: Record<string, never>; answer: CleanupSettings };
  cleanup_keep: { args: { meetingId: string }; answer: null };
  cleanup_set_settings: { args: { settings: CleanupSettingsArg }; answer: null };
  clear_notifications: { args: Record<string, never>; answer: null };
  clip_create: { args: { clip: NewClip }; answer: Clip };
  clip_delete: { args: { id: string }; answer: null };
  clip_reveal: { args: { id: string }; answer: null };
  clips_list: { args: { meetingId: string }; answer: Clip[] };
  cloud_accept_consent: { args: { version: string }; answer: null };
  cloud_cancel_login: { args: Record<string, never>; answer: null };
  cloud_collab_request: { args: { request: unknown }; answer: CollabAnswer };
  cloud_login: { args: Record<string, never>; answer: OnlineAccount };
  cloud_logout: { args: Record<string, never>; answer: null };
  cloud_status: { args: { unlock?: boolean | null }; answer: CloudStatus };
  cloud_summarize: { args: { meetingId: string; speakerNames: Record<string, string>; customPrompt?: string | null; templateId?: string | null; summaryLanguage?: string | null }; answer: null };
  cloud_summary_meetings: { args: Record<string, never>; answer: string[] };
  collab_ask: { args: { question: string; threadId?: string | null; meetingId?: string | null; filters?: SearchFiltersArg | null }; answer: CollabAskResult };
  complete_onboarding: { args: { model?: string | null; asrModel?: string | null }; answer: null };
  confirm_answer: { args: { id: number; yes?: boolean | null; seen?: boolean | null }; answer: ConfirmAnswered | null };
  copilot_ask: { args: { question: string; includePast?: boolean | null }; answer: QaEntry };
  copilot_attach_meeting: { args: { meetingId: string }; answer: boolean };
  copilot_enable_for_session: { args: { on: boolean }; answer: CopilotSnapshot };
  copilot_get_meeting: { args: { meetingId: string }; answer: CopilotData | null };
  copilot_get_settings: { args: Record<string, never>; answer: CopilotSettings };
  copilot_get_state: { args: Record<string, never>; answer: CopilotSnapshot };
  copilot_meeting_set_notes: { args: { meetingId: string; lines: MyNoteLineArg[] }; answer: null };
  copilot_meeting_suggestion_action: { args: { meetingId: string; id: string; action: string }; answer: CopilotData | null };
  copilot_quick_check: { args: Record<string, never>; answer: QuickCheckVerdict };
  copilot_refresh_notes: { args: Record<string, never>; answer: null };
  copilot_set_my_notes: { args: { lines: MyNoteLineArg[] }; answer: null };
  copilot_set_project: { args: { projectId?: string | null }; answer: null };
  copilot_set_settings: { args: { settings: CopilotSettingsArg }; answer: CopilotSettings };
  copilot_suggestion_action: { args: { id: string; action: string }; answer: CopilotSnapshot };
  copilot_summary_input: { args: { meetingId: string; fromScratch?: boolean | null }; answer: CopilotSummaryInput };
  cpu_physical_cores: { args: Record<string, never>; answer: number };
  cpu_usage_get: { args: Record<string, never>; answer: number };
  debug_backend_connection: { args: Record<string, never>; answer: string };
  delete_ollama_model: { args: { modelName: string; endpoint?: string | null }; answer: null };
  detect_legacy_database: { args: { selectedPath: string }; answer: string | null };
  detect_popup_action: { args: { action: string; mode?: string | null; appKey?: string | null }; answer: null };
  diarization_auto_run: { args: { meetingId: string }; answer: boolean };
  diarization_cancel: { args: { meetingId: string }; answer: boolean };
  diarization_download_models: { args: Record<string, never>; answer: null };
  diarization_exec_preview: { args: Record<string, never>; answer: AnalysisPlan };
  diarization_get_settings: { args: Record<string, never>; answer: DiarizationSettings };
  diarization_models_status: { args: Record<string, never>; answer: SpeakerModelsState };
  diarization_reset: { args: { meetingId: string }; answer: null };
  diarization_run: { args: { meetingId: string }; answer: DiarizationSummary };
  diarization_set_settings: { args: { settings: DiarizationSettings }; answer: null };
  diarization_status: { args: Record<string, never>; answer: string | null };
  disable_analytics: { args: Record<string, never>; answer: null };
  end_analytics_session: { args: Record<string, never>; answer: null };
  engine_status_get: { args: Record<string, never>; answer: EngineTable };
  export_get_settings: { args: Record<string, never>; answer: ExportSettings };
  export_meetings: { args: { request: MeetingExportRequestArg }; answer: ExportResult };
  export_open_folder: { args: { path: string }; answer: null };
  export_pick_folder: { args: { current?: string | null }; answer: string | null };
  export_project: { args: { request: ProjectExportRequestArg }; answer: ExportResult };
  export_save_settings: { args: { settings: ExportSettingsArg }; answer: null };
  export_todos_text: { args: { meetingId: string }; answer: string };
  file_prompt_answer: { args: { id: number; seen?: boolean | null; path?: string | null; paths?: string[] | null }; answer: null };
  get_active_audio_output: { args: Record<string, never>; answer: AudioOutputInfo };
  get_anthropic_models: { args: { apiKey?: string | null }; answer: AnthropicModel[] };
  get_audio_backend_info: { args: Record<string, never>; answer: AudioBackendInfo[] };
  get_audio_devices: { args: Record<string, never>; answer: AudioDevice[] };
  get_available_audio_backends: { args: Record<string, never>; answer: string[] };
  get_current_audio_backend: { args: Record<string, never>; answer: string };
  get_database_directory: { args: Record<string, never>; answer: string };
  get_default_recordings_folder_path: { args: Record<string, never>; answer: string };
  get_groq_models: { args: { apiKey?: string | null }; answer: GroqModel[] };
  get_meeting_audio_file: { args: { meetingId: string }; answer: string | null };
  get_meeting_detect_settings: { args: Record<string, never>; answer: DetectSettings };
  get_meeting_folder_path: { args: Record<string, never>; answer: string | null };
  get_models_root: { args: Record<string, never>; answer: ModelsRootInfo };
  get_notification_settings: { args: Record<string, never>; answer: NotificationSettings };
  get_notification_stats: { args: Record<string, never>; answer: NotificationStats };
  get_ollama_model_context: { args: { modelName: string; endpoint?: string | null }; answer: number };
  get_ollama_models: { args: { endpoint?: string | null }; answer: OllamaModel[] };
  get_onboarding_status: { args: Record<string, never>; answer: OnboardingStatus | null };
  get_openai_models: { args: { apiKey?: string | null }; answer: OpenAIModel[] };
  get_openrouter_models: { args: Record<string, never>; answer: OpenRouterModel[] };
  get_parallel_processing_status: { args: Record<string, never>; answer: ParallelProcessingStatus };
  get_recording_meeting_name: { args: Record<string, never>; answer: string | null };
  get_recording_preferences: { args: Record<string, never>; answer: RecordingPreferences };
  get_recording_state: { args: Record<string, never>; answer: RecordingClock };
  get_recordings_folder: { args: Record<string, never>; answer: RecordingsFolderInfo };
  get_system_audio_monitoring_status: { args: Record<string, never>; answer: boolean };
  get_system_dnd_status: { args: Record<string, never>; answer: boolean };
  get_system_resources: { args: Record<string, never>; answer: SystemFigures };
  get_transcript_history: { args: Record<string, never>; answer: TranscriptSegment[] };
  get_transcription_status: { args: Record<string, never>; answer: TranscriptionStatus };
  glossary_delete: { args: { id: string }; answer: null };
  glossary_export_csv: { args: { projectId: string; fileName?: string | null }; answer: string | null };
  glossary_import_csv: { args: { projectId: string }; answer: GlossaryImportResult | null };
  glossary_import_terms: { args: { projectId: string; terms: TermInputArg[] }; answer: GlossaryImportResult };
  glossary_import_text: { args: { projectId: string; text: string }; answer: GlossaryImportResult };
  glossary_list: { args: { projectId: string }; answer: GlossaryTerm[] };
  glossary_meeting_status: { args: { meetingId: string }; answer: MeetingGlossaryStatus };
  glossary_prepare_meeting: { args: { meetingId: string }; answer: GlossaryMeetingState | null };
  glossary_reapply: { args: { meetingId: string }; answer: null };
  glossary_remember_correction: { args: { from: string; to: string; defaultName: string; keywordsOnly?: boolean | null }; answer: RememberedCorrection };
  glossary_revert_all: { args: { meetingId: string }; answer: number };
  glossary_revert_correction: { args: { correctionId: number; neverAgain?: boolean | null }; answer: boolean };
  glossary_save: { args: { projectId: string; id?: string | null; term: TermInputArg; source?: string | null }; answer: GlossaryTerm };
  glossary_suggest: { args: { projectId: string }; answer: TermInput[] };
  glossary_undo_correction: { args: { done: RememberedCorrectionArg }; answer: null };
  gpu_get_settings: { args: Record<string, never>; answer: GpuSettings };
  gpu_list: { args: Record<string, never>; answer: GpuLoad[] };
  gpu_runtime_delete: { args: Record<string, never>; answer: PackStatus };
  gpu_runtime_dismiss_request: { args: Record<string, never>; answer: null };
  gpu_runtime_download: { args: Record<string, never>; answer: PackStatus };
  gpu_runtime_install_zip: { args: { path: string }; answer: PackStatus };
  gpu_runtime_open_folder: { args: Record<string, never>; answer: null };
  gpu_runtime_pick_zip: { args: Record<string, never>; answer: string | null };
  gpu_runtime_remove_old: { args: Record<string, never>; answer: PackStatus };
  gpu_runtime_status: { args: Record<string, never>; answer: PackStatus };
  gpu_runtime_verify: { args: Record<string, never>; answer: PackStatus };
  gpu_set_settings: { args: { settings: unknown }; answer: null };
  gpu_state_get: { args: Record<string, never>; answer: GpuState };
  gpu_state_refresh: { args: Record<string, never>; answer: GpuState };
  gpu_state_take_notice: { args: Record<string, never>; answer: [string, GpuState] | null };
  has_audio_checkpoints: { args: { meetingFolder: string }; answer: boolean };
  hide_console: { args: Record<string, never>; answer: null };
  identify_user: { args: { userId: string; properties?: Record<string, string> | null }; answer: null };
  import_and_initialize_database: { args: { legacyDbPath: string }; answer: null };
  init_analytics: { args: Record<string, never>; answer: null };
  initialize_fresh_database: { args: Record<string, never>; answer: null };
  initialize_notification_manager_manual: { args: Record<string, never>; answer: null };
  initialize_parallel_processor: { args: { maxWorkers?: number | null; memoryBudgetMb?: number | null }; answer: string };
  is_analytics_enabled: { args: Record<string, never>; answer: boolean };
  is_analytics_session_active: { args: Record<string, never>; answer: boolean };
  is_audio_level_monitoring: { args: Record<string, never>; answer: boolean };
  is_dnd_active: { args: Record<string, never>; answer: boolean };
  is_import_in_progress_command: { args: Record<string, never>; answer: boolean };
  is_notification_system_ready: { args: Record<string, never>; answer: boolean };
  is_recording: { args: Record<string, never>; answer: boolean };
  is_recording_paused: { args: Record<string, never>; answer: boolean };
  is_retranscription_in_progress_command: { args: Record<string, never>; answer: boolean };
  kestrune_status: { args: Record<string, never>; answer: SpeechHelperStatus };
  list_meeting_detect_apps: { args: Record<string, never>; answer: MeetingDetectApp[] };
  list_system_audio_devices_command: { args: Record<string, never>; answer: string[] };
  live_llm_shared_model: { args: Record<string, never>; answer: string | null };
  llm_options_get: { args: Record<string, never>; answer: LlmOptions };
  llm_options_set: { args: { options: LlmOptionsArg }; answer: LlmOptions };
  llm_swap_diarization_busy: { args: { meetingId: string }; answer: boolean };
  llm_swap_get_settings: { args: Record<string, never>; answer: LlmSwapSettings };
  llm_swap_set_settings: { args: { settings: LlmSwapSettingsArg }; answer: null };
  lmstudio_ack_migration: { args: Record<string, never>; answer: null };
  lmstudio_get_settings: { args: Record<string, never>; answer: LmStudioSettings };
  lmstudio_list_models: { args: { endpoint?: string | null }; answer: LmStudioModelList };
  lmstudio_set_endpoint: { args: { endpoint: string }; answer: LmStudioSettings };
  mcp_server_info: { args: Record<string, never>; answer: McpInfo };
  media_address: { args: { path: string }; answer: MediaAddress };
  meeting_durations: { args: Record<string, never>; answer: Record<string, number> };
  meeting_link_open: { args: { url: string }; answer: null };
  meeting_merge: { args: { meetingIds: string[] }; answer: MergeResult };
  meeting_merge_info: { args: { meetingId: string }; answer: MergeInfo | null };
  meeting_merge_preview: { args: { meetingIds: string[] }; answer: MergePreviewItem[] };
  meeting_merge_undo: { args: { mergeId: string; acceptLosingChanges?: boolean | null }; answer: null };
  meeting_prior_summaries: { args: { meetingId: string }; answer: PriorSummary[] };
  meeting_search_ask: { args: { question: string; filters?: SearchFiltersArg | null }; answer: SearchAnswer };
  meeting_search_query: { args: { query: string; filters?: SearchFiltersArg | null }; answer: SearchResult };
  meeting_search_reindex: { args: Record<string, never>; answer: SearchReindexed };
  meeting_search_status: { args: Record<string, never>; answer: SearchIndexStatus };
  meeting_share_get: { args: { meetingId: string }; answer: MeetingShareState };
  meeting_share_link_refresh: { args: { meetingId: string }; answer: null };
  meeting_share_new_link: { args: { meetingId: string }; answer: MeetingShareState | null };
  meeting_share_set: { args: { meetingId: string; level: number; emails?: string[] | null }; answer: MeetingShareState | null };
  meeting_work_status: { args: Record<string, never>; answer: Record<string, string> };
  model_download_failures: { args: Record<string, never>; answer: KeptDownloadFailure[] };
  net_mode_get: { args: Record<string, never>; answer: NetMode };
  net_mode_set: { args: { online: boolean }; answer: NetMode };
  notes_enrich_get: { args: { meetingId: string }; answer: EnrichStatus };
  notes_enrich_retry: { args: { meetingId: string }; answer: null };
  open_database_folder: { args: Record<string, never>; answer: null };
  open_external_url: { args: { url: string }; answer: null };
  open_meeting_folder: { args: { meetingId: string }; answer: null };
  open_microphone_settings: { args: Record<string, never>; answer: null };
  open_models_folder: { args: Record<string, never>; answer: null };
  open_recordings_folder: { args: Record<string, never>; answer: null };
  operating_system_name: { args: Record<string, never>; answer: string };
  output_language_set: { args: { language: string }; answer: null };
  pause_parallel_processing: { args: Record<string, never>; answer: string };
  pause_recording: { args: Record<string, never>; answer: null };
  people_delete: { args: { personKey: string }; answer: null };
  people_get: { args: { personKey: string }; answer: PersonDetails };
  people_list: { args: Record<string, never>; answer: PersonSummary[] };
  people_merge: { args: { fromKey: string; intoKey: string }; answer: null };
  people_rename: { args: { personKey: string; name: string }; answer: null };
  perf_check_apply: { args: { actions: PerfAction[] }; answer: number };
  perf_check_run: { args: Record<string, never>; answer: PerfCheckResult };
  phone_link_answer: { args: { requestId: string; allow: boolean }; answer: null };
  phone_link_close_code: { args: Record<string, never>; answer: null };
  phone_link_new_code: { args: Record<string, never>; answer: PairingOffer };
  phone_link_remove_device: { args: { deviceId: string }; answer: PhoneLinkStatus };
  phone_link_set_enabled: { args: { enabled: boolean }; answer: PhoneLinkStatus };
  phone_link_set_see_all: { args: { deviceId: string; seeAll: boolean }; answer: PhoneLinkStatus };
  phone_link_set_summary_options: { args: { autoSummary: boolean; summaryLanguage?: string | null }; answer: null };
  phone_link_status: { args: Record<string, never>; answer: PhoneLinkStatus };
  phone_link_test: { args: Record<string, never>; answer: boolean };
  pick_models_root: { args: Record<string, never>; answer: string | null };
  pick_recordings_folder: { args: Record<string, never>; answer: string | null };
  'plugin:app|identifier': { args: Record<string, never>; answer: string };
  'plugin:app|name': { args: Record<string, never>; answer: string };
  'plugin:app|version': { args: Record<string, never>; answer: string };
  'plugin:dialog|ask': { args: { message: string; title?: string | null; kind?: string | null; okButtonLabel?: string | null; cancelButtonLabel?: string | null; yesButtonLabel?: string | null; noButtonLabel?: string | null }; answer: boolean };
  'plugin:dialog|confirm': { args: { message: string; title?: string | null; kind?: string | null; okButtonLabel?: string | null; cancelButtonLabel?: string | null; yesButtonLabel?: string | null; noButtonLabel?: string | null }; answer: boolean };
  'plugin:dialog|message': { args: { message: string; title?: string | null; kind?: string | null; okButtonLabel?: string | null; cancelButtonLabel?: string | null; yesButtonLabel?: string | null; noButtonLabel?: string | null; buttons?: string | null }; answer: string };
  'plugin:event|emit': { args: { event: string; payload?: unknown /* a page's event payload, relayed to the pages as written */ | null }; answer: null };
  'plugin:event|emit_to': { args: { target: string; event: string; payload?: unknown /* a page's event payload, relayed to the pages as written */ | null }; answer: null };
  'plugin:event|listen': { args: { event: string }; answer: null };
  'plugin:event|unlisten': { args: Record<string, never>; answer: null };
  'plugin:path|resolve_directory': { args: { directory: string }; answer: string };
  'plugin:process|exit': { args: { code?: number | null }; answer: null };
  'plugin:store|clear': { args: { path: string }; answer: null };
  'plugin:store|delete': { args: { path: string; key: string }; answer: boolean };
  'plugin:store|entries': { args: { path: string }; answer: ([string, unknown /* a value as a page stored it; the page checks what it reads */])[] };
  'plugin:store|get': { args: { path: string; key: string }; answer: unknown /* a value as a page stored it; the page checks what it reads */ };
  'plugin:store|has': { args: { path: string; key: string }; answer: boolean };
  'plugin:store|keys': { args: { path: string }; answer: string[] };
  'plugin:store|reload': { args: { path: string }; answer: null };
  'plugin:store|set': { args: { path: string; key: string; value: unknown /* a value as a page stored it; the page checks what it reads */ }; answer: null };
  'plugin:window|get_all_windows': { args: Record<string, never>; answer: string[] };
  'plugin:window|inner_size': { args: { label?: string | null }; answer: WindowSize };
  'plugin:window|is_always_on_top': { args: { label?: string | null }; answer: boolean };
  'plugin:window|is_focused': { args: { label?: string | null }; answer: boolean };
  'plugin:window|is_minimized': { args: { label?: string | null }; answer: boolean };
  'plugin:window|is_visible': { args: { label?: string | null }; answer: boolean };
  'plugin:window|outer_position': { args: { label?: string | null }; answer: WindowPosition };
  'plugin:window|set_always_on_top': { args: { label?: string | null; value: boolean }; answer: null };
  'plugin:window|set_title': { args: { label?: string | null; title: string }; answer: null };
  'plugin:window|start_dragging': { args: { label?: string | null }; answer: null };
  'plugin:window|start_resize_dragging': { args: { value: string; label?: string | null }; answer: null };
  'plugin:window|title': { args: { label?: string | null }; answer: string };
  prepare_audio_chunks: { args: { audioData: number[]; sampleRate: number; chunkDurationMs?: number | null }; answer: AudioChunk[] };
  privacy_policy: { args: Record<string, never>; answer: string };
  project_assign_meeting: { args: { meetingId: string; projectId?: string | null }; answer: null };
  project_create: { args: { name: string }; answer: ProjectInfo };
  project_delete: { args: { projectId: string }; answer: number };
  project_get: { args: { projectId: string }; answer: ProjectDetail };
  project_get_version: { args: { projectId: string; versionId: number }; answer: ProjectVersionView };
  project_list: { args: Record<string, never>; answer: ProjectListItem[] };
  project_rename: { args: { projectId: string; name: string }; answer: null };
  project_set_item_status: { args: { projectId: string; itemId: string; status?: string | null }; answer: null };
  project_sync: { args: { projectId: string; recomputeEdited?: boolean | null }; answer: null };
  pull_ollama_model: { args: { modelName: string; endpoint?: string | null }; answer: null };
  qvpkg_export: { args: { meetingIds: string[]; includeAudio: boolean }; answer: PackageExportResult | null };
  qvpkg_import: { args: { path: string; policy: string }; answer: PackageImportResult };
  qvpkg_import_stop: { args: Record<string, never>; answer: boolean };
  qvpkg_pick: { args: { path?: string | null }; answer: PackagePreview | null };
  read_audio_file: { args: { filePath: string }; answer: number[] };
  recbar_action: { args: { action: string }; answer: null };
  recbar_get_settings: { args: Record<string, never>; answer: RecbarSettings };
  recbar_set_enabled: { args: { enabled: boolean }; answer: RecbarSettings };
  recbar_state: { args: Record<string, never>; answer: RecbarState };
  recipe_cancel: { args: { runId: string }; answer: boolean };
  recipe_run: { args: { request: RunRequestArg }; answer: string };
  recipe_run_delete: { args: { id: string }; answer: null };
  recipe_runs_list: { args: { meetingId?: string | null; projectId?: string | null }; answer: RecipeRun[] };
  recipes_delete: { args: { id: string }; answer: null };
  recipes_list: { args: Record<string, never>; answer: Recipe[] };
  recipes_save: { args: { recipe: RecipeArg }; answer: Recipe };
  record_only_state: { args: Record<string, never>; answer: RecordOnlyState };
  record_only_switch_on: { args: Record<string, never>; answer: null };
  recording_add_marker: { args: { text: string }; answer: null };
  recording_edit_transcript: { args: { sequenceId: number; text: string }; answer: null };
  recording_folder_let_go: { args: { meetingFolder: string }; answer: boolean };
  recording_folder_lines: { args: { meetingFolder: string }; answer: RecordingFolderLines };
  recording_folders_unsaved: { args: Record<string, never>; answer: UnsavedRecording[] };
  recording_lock_check: { args: Record<string, never>; answer: RecordingLock | null };
  recording_lock_clear: { args: Record<string, never>; answer: null };
  recording_parts_list: { args: { meetingId: string }; answer: RecordingPartRow[] };
  recording_resume_active: { args: Record<string, never>; answer: string | null };
  recording_resume_cancel: { args: Record<string, never>; answer: null };
  recording_resume_check: { args: { meetingId: string }; answer: ResumeCheck };
  recording_resume_prepare: { args: { meetingId: string; origin?: string | null }; answer: ResumeTarget };
  recover_audio_from_checkpoints: { args: { meetingFolder: string; sampleRate: number }; answer: AudioRecoveryResult };
  report_page_reachable: { args: Record<string, never>; answer: boolean };
  request_notification_permission: { args: Record<string, never>; answer: boolean };
  request_screen_recording_permission_command: { args: Record<string, never>; answer: null };
  reset_onboarding_status_cmd: { args: Record<string, never>; answer: null };
  resume_parallel_processing: { args: Record<string, never>; answer: string };
  resume_recording: { args: Record<string, never>; answer: null };
  retranscribe_batch_cancel: { args: Record<string, never>; answer: RetranscriptionBatchState };
  retranscribe_batch_start: { args: { meetingIds: string[]; language?: string | null; model?: string | null; provider?: string | null }; answer: RetranscriptionBatchState };
  retranscribe_batch_status: { args: Record<string, never>; answer: RetranscriptionBatchState };
  save_onboarding_status_cmd: { args: { status: OnboardingStatusArg }; answer: null };
  save_transcript: { args: { filePath: string; content: string }; answer: null };
  select_and_validate_audio_command: { args: Record<string, never>; answer: AudioFileInfo | null };
  select_legacy_database_path: { args: Record<string, never>; answer: string | null };
  select_recording_folder: { args: Record<string, never>; answer: null };
  set_audio_backend: { args: { backend: string }; answer: null };
  set_language_preference: { args: { language: string }; answer: null };
  set_manual_dnd: { args: { enabled: boolean }; answer: null };
  set_meeting_detect_settings: { args: { settings: DetectSettingsArg }; answer: null };
  set_meeting_languages: { args: { languages: string[] }; answer: null };
  set_models_root: { args: { path?: string | null }; answer: ModelsRootInfo };
  set_notification_consent: { args: { consent: boolean }; answer: null };
  set_notification_settings: { args: { settings: NotificationSettings }; answer: null };
  set_recording_preferences: { args: { preferences: RecordingPreferencesArg }; answer: null };
  set_recording_speaker_session: { args: { meetingMode?: string | null }; answer: null };
  set_recordings_folder: { args: { path?: string | null }; answer: RecordingsFolderInfo };
  share_default_get: { args: Record<string, never>; answer: ShareSetting };
  share_default_set: { args: { level: number; emails?: string[] | null }; answer: ShareSetting | null };
  share_sync_retry: { args: { meetingId: string }; answer: MeetingShareState };
  share_sync_status: { args: { check: boolean }; answer: SharingStatus };
  show_console: { args: Record<string, never>; answer: null };
  show_notification: { args: { notification: NotificationArg }; answer: null };
  show_test_notification: { args: Record<string, never>; answer: null };
  speaker_reject_suggestion: { args: { meetingId: string; speakerKey: string }; answer: null };
  speaker_rename_learn: { args: { meetingId: string; speakerKey: string; voiceprintId?: string | null; displayName: string; force?: boolean | null }; answer: VoiceprintLearnResult };
  start_analytics_session: { args: { userId: string }; answer: string };
  start_audio_level_monitoring: { args: { deviceNames: string[] }; answer: null };
  start_import_audio_command: { args: { sourcePath: string; title: string; language?: string | null; model?: string | null; provider?: string | null }; answer: MessageNote };
  start_parallel_processing: { args: { audioChunks: unknown[]; modelName: string }; answer: string };
  start_recording: { args: { micDeviceName?: string | null; systemDeviceName?: string | null; meetingName?: string | null }; answer: null };
  start_recording_with_devices: { args: { micDeviceName?: string | null; systemDeviceName?: string | null }; answer: null };
  start_recording_with_devices_and_meeting: { args: { micDeviceName?: string | null; systemDeviceName?: string | null; meetingName?: string | null; recordOnly?: boolean | null }; answer: null };
  start_retranscription_command: { args: { meetingId: string; meetingFolderPath: string; language?: string | null; model?: string | null; provider?: string | null; fromSeconds?: number | null }; answer: RetranscriptionStarted };
  start_system_audio_capture_command: { args: Record<string, never>; answer: null };
  start_system_audio_monitoring: { args: Record<string, never>; answer: null };
  stop_audio_level_monitoring: { args: Record<string, never>; answer: null };
  stop_parallel_processing: { args: Record<string, never>; answer: string };
  stop_recording: { args: { args: RecordingArgs }; answer: 'stopped' | 'already_stopping' | 'not_active' };
  stop_system_audio_monitoring: { args: Record<string, never>; answer: null };
  summary_sync_meeting: { args: { meetingId: string }; answer: string };
  tag_add: { args: { meetingId: string; name: string }; answer: null };
  tag_delete: { args: { name: string }; answer: null };
  tag_list_all: { args: Record<string, never>; answer: TagCount[] };
  tag_meetings: { args: { name: string }; answer: string[] };
  tag_remove: { args: { meetingId: string; name: string }; answer: null };
  tag_rename: { args: { old: string; new: string }; answer: null };
  talk_stats_meeting: { args: { meetingId: string; minSilenceSecs?: number | null }; answer: MeetingTalkStats };
  talk_stats_project: { args: { projectId: string; myName?: string | null }; answer: ProjectMeetingTalk[] };
  test_backend_connection: { args: { authToken?: string | null }; answer: string };
  test_notification_with_auto_consent: { args: Record<string, never>; answer: null };
  test_parallel_processing_setup: { args: Record<string, never>; answer: string };
  testing_speech_model: { args: Record<string, never>; answer: SpeechPick | null };
  third_party_notices: { args: Record<string, never>; answer: string };
  toggle_console: { args: Record<string, never>; answer: null };
  track_analytics_disabled: { args: Record<string, never>; answer: null };
  track_analytics_enabled: { args: Record<string, never>; answer: null };
  track_analytics_transparency_viewed: { args: Record<string, never>; answer: null };
  track_custom_prompt_used: { args: { promptLength: number }; answer: null };
  track_daily_active_user: { args: Record<string, never>; answer: null };
  track_event: { args: { eventName: string; properties?: Record<string, string> | null }; answer: null };
  track_feature_used: { args: { featureName: string }; answer: null };
  track_meeting_deleted: { args: { meetingId: string }; answer: null };
  track_meeting_ended: { args: { transcriptionProvider: string; transcriptionModel: string; summaryProvider: string; summaryModel: string; totalDurationSeconds?: number | null; activeDurationSeconds: number; pauseDurationSeconds: number; microphoneDeviceType: string; systemAudioDeviceType: string; chunksProcessed: number; transcriptSegmentsCount: number; hadFatalError: boolean }; answer: null };
  track_meeting_started: { args: { meetingId: string }; answer: null };
  track_model_changed: { args: { oldProvider: string; oldModel: string; newProvider: string; newModel: string }; answer: null };
  track_recording_started: { args: { meetingId: string }; answer: null };
  track_recording_stopped: { args: { meetingId: string; durationSeconds?: number | null }; answer: null };
  track_settings_changed: { args: { settingType: string; newValue: string }; answer: null };
  track_summary_generation_completed: { args: { modelProvider: string; modelName: string; success: boolean; durationSeconds?: number | null; errorMessage?: string | null }; answer: null };
  track_summary_generation_started: { args: { modelProvider: string; modelName: string; transcriptLength: number }; answer: null };
  track_summary_regenerated: { args: { modelProvider: string; modelName: string }; answer: null };
  track_user_first_launch: { args: Record<string, never>; answer: null };
  transcript_edit_text: { args: { transcriptId: string; text: string; readText?: string | null }; answer: null };
  transcript_edits_list: { args: { meetingId: string }; answer: TranscriptEdit[] };
  transcript_revert_text: { args: { transcriptId: string; readText?: string | null }; answer: null };
  transcript_trash_list: { args: { meetingId?: string | null }; answer: TranscriptTrashItem[] };
  transcript_trash_purge: { args: { ids: number[] }; answer: number };
  transcript_trash_purge_old: { args: { meetingId?: string | null; days?: number | null }; answer: number };
  transcript_trash_restore: { args: { ids?: number[] | null; transcriptIds?: string[] | null }; answer: number };
  transcript_trash_segments: { args: { ids: string[] }; answer: number };
  translator_get_settings: { args: Record<string, never>; answer: TranslatorSettings };
  translator_last_status: { args: Record<string, never>; answer: CaptionStatus | null };
  translator_recent_lines: { args: Record<string, never>; answer: CaptionLine[] };
  translator_route: { args: Record<string, never>; answer: TranslatorRoute };
  translator_saved_translations: { args: { meetingId: string }; answer: SegmentTranslation[] };
  translator_set_settings: { args: { settings: TranslatorSettingsArg }; answer: TranslatorSettings };
  translator_test: { args: { text: string; settings?: TranslatorSettingsArg | null }; answer: string };
  trash_list: { args: Record<string, never>; answer: TrashEntry[] };
  trash_meetings: { args: { meetingIds: string[] }; answer: number };
  trash_purge: { args: { meetingIds?: string[] | null }; answer: number };
  trash_restore: { args: { meetingId: string }; answer: null };
  trigger_microphone_permission: { args: Record<string, never>; answer: boolean };
  trigger_system_audio_permission_command: { args: Record<string, never>; answer: boolean };
  ui_language_choice: { args: { choice?: string | null }; answer: string | null };
  ui_language_set: { args: { language: string }; answer: null };
  unfinished_imports_take: { args: Record<string, never>; answer: UnfinishedImport[] };
  update_check: { args: { startup?: boolean | null }; answer: UpdateCheck };
  update_config_get: { args: Record<string, never>; answer: UpdateConfig };
  update_config_set: { args: { config: UpdateConfigArg }; answer: UpdateConfig };
  update_install: { args: Record<string, never>; answer: null };
  update_startup_check_set: { args: { on: boolean }; answer: null };
  usage_live: { args: Record<string, never>; answer: LiveUsage };
  usage_meeting: { args: { meetingId: string }; answer: UsageReport };
  usage_recent: { args: { limit?: number | null }; answer: UsageReport[] };
  usage_save_session: { args: { meetingId: string }; answer: null };
  validate_audio_file_command: { args: { path: string }; answer: AudioFileInfo };
  voiceprint_clear: { args: Record<string, never>; answer: null };
  voiceprint_delete: { args: { id: string }; answer: null };
  voiceprint_enroll: { args: { name: string; voiceprintId?: string | null; audioPath?: string | null; audioBytes?: number[] | null; extension?: string | null }; answer: VoiceprintLearnResult };
  voiceprint_list: { args: Record<string, never>; answer: VoiceprintListEntry[] };
  voiceprint_merge: { args: { fromId: string; intoId: string }; answer: null };
  voiceprint_rename: { args: { id: string; name: string }; answer: null };
  watch_folder_default_dest: { args: Record<string, never>; answer: string };
  watch_folder_delete: { args: { id: string }; answer: null };
  watch_folder_pick: { args: { field: string; current?: string | null }; answer: string | null };
  watch_folder_save: { args: { folder: WatchFolderArg }; answer: WatchFolder };
  watch_folder_scan_now: { args: Record<string, never>; answer: number };
  watch_folder_status: { args: Record<string, never>; answer: WatchStatus };
  watch_folders_list: { args: Record<string, never>; answer: WatchFolder[] };
  watch_import_dismiss: { args: { id: string }; answer: null };
  watch_imports_list: { args: { limit?: number | null }; answer: WatchImport[] };
  watch_imports_process: { args: { ids?: string[] | null }; answer: number };
  whisper_cancel_download: { args: { modelName: string }; answer: string };
  whisper_delete_corrupted_model: { args: { modelName: string }; answer: string };
  whisper_download_model: { args: { modelName: string }; answer: null };
  whisper_get_available_models: { args: Record<string, never>; answer: WhisperModelEntry[] };
  whisper_get_current_model: { args: Record<string, never>; answer: string | null };
  whisper_get_models_directory: { args: Record<string, never>; answer: string };
  whisper_has_available_models: { args: Record<string, never>; answer: boolean };
  whisper_init: { args: Record<string, never>; answer: null };
  whisper_is_model_loaded: { args: Record<string, never>; answer: boolean };
  whisper_load_model: { args: { modelName: string }; answer: null };
  whisper_transcribe_audio: { args: { audioData: number[] }; answer: string };
  whisper_validate_model_ready: { args: Record<string, never>; answer: string };
}

/** Each event's payload, as the back end writes it or a page sends it. */
export interface EventTypes {
  'asr-model-download': AsrDownloadProgress;
  'audio-levels': AudioLevels;
  'batch-import-file-progress': ImportProgress;
  'batch-import-file-warning': ImportWarning;
  'batch-import-updated': BatchQueueState;
  'builtin-ai-download-progress': BuiltinDownloadProgress;
  'calendar-reminder': CalendarReminder;
  'calendar-updated': string;
  'caption-reset': null;
  'caption-status': CaptionStatus;
  'caption-update': CaptionLine;
  'caption-window-error': string;
  'classify-progress': ClassifyBatchState;
  'classify-updated': string;
  'copilot-caption': CopilotCaption;
  'copilot-settings-changed': CopilotSettings;
  'copilot-status': CopilotStatus;
  'copilot-update': CopilotSnapshot;
  'database-initialized': null;
  'diarization-complete': DiarizationComplete;
  'diarization-failed': DiarizationFailed;
  'diarization-model-download': SpeakerModelBytes;
  'diarization-progress': DiarizationProgress;
  'drag-drop': DroppedFiles;
  'drag-enter': NoDetails;
  'drag-leave': NoDetails;
  'first-launch-detected': null;
  'glossary-applied': GlossaryApplied;
  'gpu-fallback': null;
  'gpu-runtime-progress': PackProgress;
  'gpu-state-changed': GpuState;
  'import-complete': ImportComplete;
  'import-error': ImportFailure;
  'import-progress': ImportProgress;
  'import-warning': ImportWarning;
  'llm-swap-status': LlmSwapStatus;
  'load-guard': LoadGuardLevel;
  'main-window-hidden': null;
  'meeting-audio-preparing': MeetingRef;
  'meeting-detected': MeetingDetected;
  'meeting-share-changed': MeetingShareChange;
  'meeting-title-updated': MeetingTitle;
  'meetings-changed': string[];
  'meetings-imported': string[];
  'mic-device-switched': MicDeviceChange;
  'mic-recovery-exhausted': MicDeviceChange;
  'mic-silent': NoDetails;
  'mic-swap-failed': MicDeviceChange;
  'mic-unavailable': NoDetails;
  'mirola-confirm': ShownConfirmation;
  'mirola-confirm-answered': ClosedConfirmation;
  'mirola-file-prompt': FilePrompt;
  'model-config-updated': ModelConfig;
  'model-download-complete': ModelRef;
  'model-download-error': ModelFailure;
  'model-download-progress': ModelProgress;
  'model-files-changed': NoDetails;
  'model-loading-completed': ModelRef;
  'model-loading-failed': ModelFailure;
  'model-loading-started': ModelRef;
  'models-root-changed': ModelsRootInfo;
  'net-mode-changed': NetMode;
  'notes-enrich-updated': MeetingRef;
  'ollama-model-download-complete': ModelRef;
  'ollama-model-download-error': ModelFailure;
  'ollama-model-download-progress': ModelProgress;
  'parakeet-model-download-complete': ModelRef;
  'people-changed': PeopleChange;
  'phone-link-changed': null;
  'phone-pair-closed': string;
  'phone-pair-request': PairingRequest;
  'project-updated': ProjectUpdated;
  'qvpkg-import-progress': PackageImportProgress;
  'recipe-run-delta': RecipeRunDelta;
  'recipe-run-done': RecipeRunResult;
  'record-only-changed': RecordOnlyState;
  'recording-audio-restored': AudioRestored;
  'recording-error': string;
  'recording-paused': MessageNote;
  'recording-resumed': MessageNote;
  'recording-save-failed': RecordingSaveFailed;
  'recording-saved': RecordingSaved;
  'recording-shutdown-progress': ShutdownProgress;
  'recording-started': RecordingStarted;
  'recording-starting': MessageNote;
  'recording-stop-complete': boolean;
  'recording-stopped': RecordingStopped;
  'recording-storage-failing': StorageFailing;
  'recording-storage-ok': null;
  'recordings-folder-fallback': RecordingsFolderFallback;
  'retranscription-batch-updated': RetranscriptionBatchState;
  'retranscription-complete': RetranscriptionComplete;
  'retranscription-error': RetranscriptionFailure;
  'retranscription-progress': RetranscriptionProgress;
  'share-sync-changed': SharingAvailable;
  'speech-detected': MessageNote;
  'summary-synced': MeetingRef;
  'summary-translation-updated': SummaryTranslationProgress;
  'system-audio-started': string[];
  'system-audio-stopped': null;
  'transcript-changed': MeetingRef;
  'transcript-chunk-loss-detected': TranscriptChunkLoss;
  'transcript-error': unknown;
  'transcript-update': TranscriptUpdate;
  'transcription-backlog': TranscriptionBacklog;
  'transcription-complete': null;
  'transcription-error': TranscriptionFailure;
  'transcription-progress': TranscriptionProgress;
  'transcription-queue-complete': TranscriptionQueueComplete;
  'transcription-warning': string;
  'translator-settings-changed': TranslatorSettings;
  'watch-folder-done': WatchFolderDone;
  'watch-folder-updated': NoDetails;
}
