CREATE INDEX idx_chunk_tags_chunk_id ON chunk_tags(chunk_id);

CREATE INDEX idx_chunk_tags_tag_key ON chunk_tags(tag_key);

CREATE INDEX idx_persona_source_image_mappings_by_image
    ON persona_source_image_mappings(source_image_id);

CREATE INDEX idx_persona_source_image_mappings_sync
    ON persona_source_image_mappings(local_updated_at, is_deleted);

CREATE INDEX idx_personas_sync ON personas(local_updated_at, is_deleted);

CREATE INDEX idx_prompt_chunks_source_image_id ON prompt_chunks(source_image_id);

CREATE INDEX idx_prompt_chunks_sync ON prompt_chunks(local_updated_at, is_deleted);

CREATE INDEX idx_prompt_templates_created_at ON prompt_templates(created_at DESC);

CREATE INDEX idx_prompt_templates_folder_id ON prompt_templates(folder_id);

CREATE INDEX idx_prompt_templates_persona_id ON prompt_templates(persona_id);

CREATE INDEX idx_source_images_created_at ON source_images(created_at DESC, id DESC);

CREATE INDEX idx_source_images_sync ON source_images(local_updated_at, is_deleted);

CREATE INDEX idx_tag_embeddings_model_id ON tag_embeddings(model_id);

CREATE INDEX idx_tag_translations_sync ON tag_translations(local_updated_at, is_deleted);

CREATE INDEX idx_template_folders_parent_id ON template_folders(parent_id);

CREATE INDEX idx_token_usage_logs_created_at ON token_usage_logs(created_at);

CREATE INDEX idx_token_usage_logs_model_name ON token_usage_logs(model_name);

CREATE INDEX idx_token_usage_logs_source_image_id ON token_usage_logs(source_image_id);

CREATE TABLE "source_images" (
    id TEXT PRIMARY KEY,
    image_local_path TEXT NOT NULL,
    original_name TEXT,
    metadata TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    local_updated_at TEXT DEFAULT '1970-01-01 00:00:00',
    is_deleted INTEGER DEFAULT 0
, thumbnail_local_path TEXT, width INTEGER, height INTEGER, file_size_bytes INTEGER, subject_type TEXT, subject_type_source TEXT, is_demo INTEGER NOT NULL DEFAULT 0);

CREATE TABLE 'prompt_chunks_fts_config'(k PRIMARY KEY, v) WITHOUT ROWID;

CREATE TABLE 'prompt_chunks_fts_content'(id INTEGER PRIMARY KEY, c0, c1);

CREATE TABLE 'prompt_chunks_fts_data'(id INTEGER PRIMARY KEY, block BLOB);

CREATE TABLE 'prompt_chunks_fts_docsize'(id INTEGER PRIMARY KEY, sz BLOB);

CREATE TABLE 'prompt_chunks_fts_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;

CREATE TABLE app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE chunk_tags (
    chunk_id TEXT NOT NULL REFERENCES prompt_chunks(id) ON DELETE CASCADE,
    tag_key TEXT NOT NULL,
    tag_en TEXT NOT NULL,
    PRIMARY KEY (chunk_id, tag_key)
) WITHOUT ROWID;

CREATE TABLE persona_source_image_mappings (
    id TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL REFERENCES personas(id) ON DELETE CASCADE,
    source_image_id TEXT NOT NULL REFERENCES source_images(id) ON DELETE CASCADE,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    local_updated_at TEXT DEFAULT '1970-01-01 00:00:00',
    is_deleted INTEGER DEFAULT 0,
    UNIQUE (persona_id, source_image_id)
);

CREATE TABLE personas (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
, local_updated_at TEXT DEFAULT '1970-01-01 00:00:00', is_deleted INTEGER DEFAULT 0, target_categories TEXT, icon TEXT NOT NULL DEFAULT 'user');

CREATE TABLE prompt_chunks (
    id TEXT PRIMARY KEY,
    source_image_id TEXT NOT NULL REFERENCES source_images(id) ON DELETE CASCADE,
    category TEXT NOT NULL,
    text_en TEXT NOT NULL,
    confidence REAL DEFAULT 1.0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
, local_updated_at TEXT DEFAULT '1970-01-01 00:00:00', is_deleted INTEGER DEFAULT 0);

CREATE TABLE prompt_templates (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT,
    tags_json TEXT NOT NULL,
    variables_json TEXT NOT NULL,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    local_updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    is_deleted INTEGER NOT NULL DEFAULT 0
, folder_id TEXT, persona_id TEXT);

CREATE TABLE sync_records (
    provider TEXT NOT NULL,
    path TEXT NOT NULL,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    content_sha256 TEXT NOT NULL,
    local_mtime_secs INTEGER,
    remote_id TEXT,
    uploaded_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (provider, path)
) WITHOUT ROWID;

CREATE TABLE tag_embeddings (
    tag_key TEXT PRIMARY KEY,
    tag_text TEXT NOT NULL,
    model_id TEXT NOT NULL,
    dim INTEGER NOT NULL,
    embedding BLOB NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE tag_translations (
    tag_en TEXT NOT NULL,
    language TEXT NOT NULL DEFAULT 'ko',
    translated_text TEXT NOT NULL,
    source TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME, previous_text TEXT, previous_source TEXT, local_updated_at TEXT NOT NULL DEFAULT '1970-01-01 00:00:00', is_deleted INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (tag_en, language)
);

CREATE TABLE template_folders (
    id TEXT PRIMARY KEY,
    parent_id TEXT,
    name TEXT NOT NULL,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    local_updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    is_deleted INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE token_usage_logs (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model_name TEXT NOT NULL,
    feature TEXT NOT NULL,
    prompt_tokens INTEGER NOT NULL DEFAULT 0,
    completion_tokens INTEGER NOT NULL DEFAULT 0,
    total_tokens INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
, source_image_id TEXT REFERENCES source_images(id) ON DELETE SET NULL);

CREATE TRIGGER trg_prompt_chunks_fts_delete AFTER DELETE ON prompt_chunks
BEGIN
    DELETE FROM prompt_chunks_fts WHERE chunk_id = old.id;
END;

CREATE TRIGGER trg_prompt_chunks_fts_insert AFTER INSERT ON prompt_chunks
BEGIN
    INSERT INTO prompt_chunks_fts (chunk_id, text_en) VALUES (new.id, new.text_en);
END;

CREATE TRIGGER trg_prompt_chunks_fts_update AFTER UPDATE OF text_en ON prompt_chunks
BEGIN
    DELETE FROM prompt_chunks_fts WHERE chunk_id = old.id;
    INSERT INTO prompt_chunks_fts (chunk_id, text_en) VALUES (new.id, new.text_en);
END;

CREATE VIRTUAL TABLE prompt_chunks_fts USING fts5(
    chunk_id UNINDEXED,
    text_en
);

