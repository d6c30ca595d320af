ALTER TABLE source_images ADD COLUMN is_demo INTEGER NOT NULL DEFAULT 0;

UPDATE source_images SET is_demo = 1 WHERE id = '5eed5eed-0000-4000-8000-636f7276616e';
