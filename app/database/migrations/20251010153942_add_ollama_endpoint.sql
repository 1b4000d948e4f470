ALTER TABLE settings ADD COLUMN ollamaEndpoint TEXT;
