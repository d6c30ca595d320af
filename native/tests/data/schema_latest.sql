CREATE INDEX idx_chunk_tags_tag_key ON chunk_tags(tag_key);

CREATE INDEX idx_image_tags_tag_id ON image_tags (tag_id, image_rowid);

CREATE INDEX idx_persona_images_image ON persona_images(image_rowid);

CREATE INDEX idx_persona_source_image_mappings_by_image
    ON persona_source_image_mappings(source_image_id);

CREATE INDEX idx_persona_source_image_mappings_live
    ON persona_source_image_mappings (persona_id, source_image_id) WHERE is_deleted = 0;

CREATE INDEX idx_persona_source_image_mappings_sync
    ON persona_source_image_mappings(local_updated_at, is_deleted);

CREATE INDEX idx_personas_sync ON personas(local_updated_at, is_deleted);

CREATE INDEX idx_prompt_chunks_live_created_at ON prompt_chunks (created_at, id) WHERE is_deleted = 0;

CREATE INDEX idx_prompt_chunks_source_image_id ON prompt_chunks(source_image_id);

CREATE INDEX idx_prompt_chunks_sync ON prompt_chunks(local_updated_at, is_deleted);

CREATE INDEX idx_prompt_templates_created_at ON prompt_templates(created_at DESC);

CREATE INDEX idx_prompt_templates_folder_id ON prompt_templates(folder_id);

CREATE INDEX idx_prompt_templates_persona_id ON prompt_templates(persona_id);

CREATE INDEX idx_source_images_created_at ON source_images(created_at DESC, id DESC);

CREATE INDEX idx_source_images_live_id_subject_type ON source_images (id, subject_type) WHERE is_deleted = 0;

CREATE INDEX idx_source_images_live_subject_type ON source_images (subject_type) WHERE is_deleted = 0;

CREATE INDEX idx_source_images_not_live ON source_images (id) WHERE is_deleted IS NOT 0;

CREATE INDEX idx_source_images_original_name ON source_images (original_name, id);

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

CREATE TABLE 'image_names_fts_config'(k PRIMARY KEY, v) WITHOUT ROWID;

CREATE TABLE 'image_names_fts_data'(id INTEGER PRIMARY KEY, block BLOB);

CREATE TABLE 'image_names_fts_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;

CREATE TABLE 'prompt_chunks_fts_config'(k PRIMARY KEY, v) WITHOUT ROWID;

CREATE TABLE 'prompt_chunks_fts_content'(id INTEGER PRIMARY KEY, c0, c1);

CREATE TABLE 'prompt_chunks_fts_data'(id INTEGER PRIMARY KEY, block BLOB);

CREATE TABLE 'prompt_chunks_fts_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;

CREATE TABLE app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE category_tag_counts (
  category TEXT NOT NULL,
  tag_key TEXT NOT NULL,
  chunks INTEGER NOT NULL,
  PRIMARY KEY (category, tag_key)
) WITHOUT ROWID;

CREATE TABLE chunk_tags (
    chunk_id TEXT NOT NULL REFERENCES prompt_chunks(id) ON DELETE CASCADE,
    tag_key TEXT NOT NULL,
    tag_en TEXT NOT NULL,
    PRIMARY KEY (chunk_id, tag_key)
) WITHOUT ROWID;

CREATE TABLE image_tags (
  image_rowid INTEGER NOT NULL,
  tag_id INTEGER NOT NULL,
  chunks INTEGER NOT NULL,
  PRIMARY KEY (image_rowid, tag_id)
) WITHOUT ROWID;

CREATE TABLE inbox_image_words (
  word INTEGER PRIMARY KEY,
  bits INTEGER NOT NULL
);

CREATE TABLE inbox_images (image_rowid INTEGER PRIMARY KEY);

CREATE TABLE persona_image_words (
  persona_id TEXT NOT NULL,
  word INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  PRIMARY KEY (persona_id, word)
) WITHOUT ROWID;

CREATE TABLE persona_images (
  persona_id TEXT NOT NULL,
  image_rowid INTEGER NOT NULL,
  PRIMARY KEY (persona_id, image_rowid)
) WITHOUT ROWID;

CREATE TABLE persona_mapping_pending (
  delta INTEGER NOT NULL,
  persona_id TEXT NOT NULL,
  source_image_id TEXT NOT NULL
);

CREATE TABLE persona_source_image_mappings (
    id TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL REFERENCES personas(id) ON DELETE CASCADE,
    source_image_id TEXT NOT NULL REFERENCES source_images(id) ON DELETE CASCADE,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    local_updated_at TEXT DEFAULT '1970-01-01 00:00:00',
    is_deleted INTEGER DEFAULT 0,
    UNIQUE (persona_id, source_image_id)
);

CREATE TABLE persona_tag_counts (
  persona_id TEXT NOT NULL,
  tag_key TEXT NOT NULL,
  category TEXT NOT NULL,
  chunks INTEGER NOT NULL,
  PRIMARY KEY (persona_id, tag_key, category)
) WITHOUT ROWID;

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

CREATE TABLE subject_type_image_words (
  subject_type TEXT NOT NULL,
  word INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  PRIMARY KEY (subject_type, word)
) WITHOUT ROWID;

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

CREATE TABLE tag_ids (
  id INTEGER PRIMARY KEY,
  tag_key TEXT NOT NULL UNIQUE
);

CREATE TABLE tag_image_words (
  tag_id INTEGER NOT NULL,
  word INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  PRIMARY KEY (tag_id, word)
) WITHOUT ROWID;

CREATE TABLE tag_index_deferral (id INTEGER PRIMARY KEY CHECK (id = 1));

CREATE TABLE tag_index_pending (
  delta INTEGER NOT NULL,
  tag_key TEXT NOT NULL,
  tag_en TEXT NOT NULL,
  source_image_id TEXT NOT NULL,
  category TEXT NOT NULL,
  created_at,
  chunk_rowid INTEGER NOT NULL
, image_rowid INTEGER);

CREATE TABLE tag_stats (
  tag_key TEXT PRIMARY KEY,
  chunks INTEGER NOT NULL,
  images INTEGER NOT NULL,
  first_at DATETIME,
  first_rowid INTEGER NOT NULL,
  first_tag_en TEXT NOT NULL,
  first_category TEXT NOT NULL,
  last_at DATETIME,
  last_at_rows INTEGER NOT NULL,
  last_rowid INTEGER NOT NULL,
  min_tag_en TEXT NOT NULL,
  min_tag_en_rows INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE tag_stats_stale (tag_key TEXT PRIMARY KEY) WITHOUT ROWID;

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

CREATE TABLE text_index_changes (
  seq INTEGER PRIMARY KEY,
  image_rowid INTEGER,
  version INTEGER NOT NULL
);

CREATE TABLE text_index_pending (chunk_rowid INTEGER PRIMARY KEY, fts_rowid INTEGER);

CREATE TABLE text_index_version (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  version INTEGER NOT NULL
);

CREATE TABLE thumbnail_check_progress (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_rowid INTEGER NOT NULL DEFAULT 0,
  pass_ended_at TEXT
);

CREATE TABLE thumbnail_checks (
  source_image_id TEXT PRIMARY KEY,
  state TEXT NOT NULL DEFAULT 'check'
) WITHOUT ROWID;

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

CREATE TRIGGER trg_chunk_tags_aggregate_delete AFTER DELETE ON chunk_tags
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_index_changes
  SELECT -1, OLD.tag_key, OLD.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = OLD.chunk_id AND pc.is_deleted = 0;
END;

CREATE TRIGGER trg_chunk_tags_aggregate_insert AFTER INSERT ON chunk_tags
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_index_changes
  SELECT 1, NEW.tag_key, NEW.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = NEW.chunk_id AND pc.is_deleted = 0;
END;

CREATE TRIGGER trg_chunk_tags_aggregate_update AFTER UPDATE ON chunk_tags
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_index_changes
  SELECT -1, OLD.tag_key, OLD.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = OLD.chunk_id AND pc.is_deleted = 0;
  INSERT INTO tag_index_changes
  SELECT 1, NEW.tag_key, NEW.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = NEW.chunk_id AND pc.is_deleted = 0;
END;

CREATE TRIGGER trg_image_names_delete AFTER DELETE ON source_images
WHEN OLD.original_name IS NOT NULL
BEGIN
  INSERT INTO image_names_fts (image_names_fts, rowid, original_name) VALUES ('delete', OLD.rowid, OLD.original_name);
END;

CREATE TRIGGER trg_image_names_insert AFTER INSERT ON source_images
WHEN NEW.original_name IS NOT NULL
BEGIN
  INSERT INTO image_names_fts (rowid, original_name) VALUES (NEW.rowid, NEW.original_name);
END;

CREATE TRIGGER trg_image_names_update AFTER UPDATE OF original_name ON source_images
WHEN OLD.original_name IS NOT NEW.original_name
BEGIN
  INSERT INTO image_names_fts (image_names_fts, rowid, original_name)
  SELECT 'delete', OLD.rowid, OLD.original_name WHERE OLD.original_name IS NOT NULL;
  INSERT INTO image_names_fts (rowid, original_name)
  SELECT NEW.rowid, NEW.original_name WHERE NEW.original_name IS NOT NULL;
END;

CREATE TRIGGER trg_inbox_image_delete AFTER DELETE ON source_images
BEGIN
  DELETE FROM inbox_images WHERE image_rowid = OLD.rowid;
END;

CREATE TRIGGER trg_inbox_image_insert AFTER INSERT ON source_images
WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO inbox_images (image_rowid)
  SELECT NEW.rowid
   WHERE NOT EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = NEW.id AND m.is_deleted = 0)
     AND NOT EXISTS (SELECT 1 FROM inbox_images WHERE image_rowid = NEW.rowid);
END;

CREATE TRIGGER trg_inbox_image_update AFTER UPDATE OF id, is_deleted ON source_images
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0) OR OLD.id IS NOT NEW.id
BEGIN
  DELETE FROM inbox_images WHERE image_rowid = OLD.rowid;
  INSERT INTO inbox_images (image_rowid)
  SELECT NEW.rowid
   WHERE NEW.is_deleted = 0
     AND NOT EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = NEW.id AND m.is_deleted = 0)
     AND NOT EXISTS (SELECT 1 FROM inbox_images WHERE image_rowid = NEW.rowid);
END;

CREATE TRIGGER trg_inbox_image_words_delete AFTER DELETE ON inbox_images
BEGIN
  UPDATE inbox_image_words SET bits = bits & ~(1 << (OLD.image_rowid & 63)) WHERE word = OLD.image_rowid >> 6;
  DELETE FROM inbox_image_words WHERE word = OLD.image_rowid >> 6 AND bits = 0;
END;

CREATE TRIGGER trg_inbox_image_words_insert AFTER INSERT ON inbox_images
BEGIN
  INSERT INTO inbox_image_words (word, bits) VALUES (NEW.image_rowid >> 6, 1 << (NEW.image_rowid & 63))
  ON CONFLICT (word) DO UPDATE SET bits = bits | excluded.bits;
END;

CREATE TRIGGER trg_inbox_link_delete AFTER DELETE ON persona_source_image_mappings
WHEN OLD.is_deleted = 0
BEGIN
  INSERT INTO inbox_images (image_rowid)
  SELECT si.rowid FROM source_images si
   WHERE si.id = OLD.source_image_id AND si.is_deleted = 0
     AND NOT EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = si.id AND m.is_deleted = 0)
     AND NOT EXISTS (SELECT 1 FROM inbox_images WHERE image_rowid = si.rowid);
END;

CREATE TRIGGER trg_inbox_link_insert AFTER INSERT ON persona_source_image_mappings
WHEN NEW.is_deleted = 0
BEGIN
  DELETE FROM inbox_images WHERE image_rowid IN (SELECT rowid FROM source_images WHERE id = NEW.source_image_id);
END;

CREATE TRIGGER trg_inbox_link_update AFTER UPDATE OF source_image_id, is_deleted ON persona_source_image_mappings
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0) OR OLD.source_image_id IS NOT NEW.source_image_id
BEGIN
  DELETE FROM inbox_images
   WHERE NEW.is_deleted = 0 AND image_rowid IN (SELECT rowid FROM source_images WHERE id = NEW.source_image_id);
  INSERT INTO inbox_images (image_rowid)
  SELECT si.rowid FROM source_images si
   WHERE OLD.is_deleted = 0 AND si.id = OLD.source_image_id AND si.is_deleted = 0
     AND NOT EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = si.id AND m.is_deleted = 0)
     AND NOT EXISTS (SELECT 1 FROM inbox_images WHERE image_rowid = si.rowid);
END;

CREATE TRIGGER trg_persona_image_apply INSTEAD OF INSERT ON persona_image_changes
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO persona_tag_counts (persona_id, tag_key, category, chunks)
  SELECT NEW.persona_id, ct.tag_key, pc.category, NEW.delta * COUNT(*)
    FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_source_image_id
    CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id
   WHERE pc.source_image_id = NEW.source_image_id AND pc.is_deleted = 0
   GROUP BY ct.tag_key, pc.category
  ON CONFLICT (persona_id, tag_key, category) DO UPDATE SET chunks = chunks + excluded.chunks;
  DELETE FROM persona_tag_counts
   WHERE NEW.delta < 0 AND persona_id = NEW.persona_id AND chunks <= 0
     AND (tag_key, category) IN (SELECT ct.tag_key, pc.category
                                   FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_source_image_id
                                   CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id
                                  WHERE pc.source_image_id = NEW.source_image_id AND pc.is_deleted = 0);
END;

CREATE TRIGGER trg_persona_image_defer INSTEAD OF INSERT ON persona_image_changes
WHEN EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO persona_mapping_pending (delta, persona_id, source_image_id)
  VALUES (NEW.delta, NEW.persona_id, NEW.source_image_id);
END;

CREATE TRIGGER trg_persona_image_words_delete AFTER DELETE ON persona_images
BEGIN
  UPDATE persona_image_words SET bits = bits & ~(1 << (OLD.image_rowid & 63))
   WHERE persona_id = OLD.persona_id AND word = OLD.image_rowid >> 6;
  DELETE FROM persona_image_words WHERE persona_id = OLD.persona_id AND word = OLD.image_rowid >> 6 AND bits = 0;
END;

CREATE TRIGGER trg_persona_image_words_insert AFTER INSERT ON persona_images
BEGIN
  INSERT INTO persona_image_words (persona_id, word, bits)
  VALUES (NEW.persona_id, NEW.image_rowid >> 6, 1 << (NEW.image_rowid & 63))
  ON CONFLICT (persona_id, word) DO UPDATE SET bits = bits | excluded.bits;
END;

CREATE TRIGGER trg_persona_images_image_delete AFTER DELETE ON source_images
BEGIN
  DELETE FROM persona_images WHERE image_rowid = OLD.rowid;
END;

CREATE TRIGGER trg_persona_images_image_insert AFTER INSERT ON source_images
BEGIN
  INSERT INTO persona_images (persona_id, image_rowid)
  SELECT DISTINCT m.persona_id, NEW.rowid FROM persona_source_image_mappings m
   WHERE m.source_image_id = NEW.id AND m.is_deleted = 0
     AND NOT EXISTS (SELECT 1 FROM persona_images p WHERE p.persona_id = m.persona_id AND p.image_rowid = NEW.rowid);
END;

CREATE TRIGGER trg_persona_images_image_update AFTER UPDATE OF id ON source_images
WHEN OLD.id IS NOT NEW.id
BEGIN
  DELETE FROM persona_images WHERE image_rowid = OLD.rowid;
  INSERT INTO persona_images (persona_id, image_rowid)
  SELECT DISTINCT m.persona_id, NEW.rowid FROM persona_source_image_mappings m
   WHERE m.source_image_id = NEW.id AND m.is_deleted = 0
     AND NOT EXISTS (SELECT 1 FROM persona_images p WHERE p.persona_id = m.persona_id AND p.image_rowid = NEW.rowid);
END;

CREATE TRIGGER trg_persona_images_link_delete AFTER DELETE ON persona_source_image_mappings
WHEN OLD.is_deleted = 0
BEGIN
  DELETE FROM persona_images
   WHERE persona_id = OLD.persona_id AND image_rowid IN (SELECT rowid FROM source_images WHERE id = OLD.source_image_id);
END;

CREATE TRIGGER trg_persona_images_link_insert AFTER INSERT ON persona_source_image_mappings
WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO persona_images (persona_id, image_rowid)
  SELECT NEW.persona_id, si.rowid FROM source_images si
   WHERE si.id = NEW.source_image_id
     AND NOT EXISTS (SELECT 1 FROM persona_images p WHERE p.persona_id = NEW.persona_id AND p.image_rowid = si.rowid);
END;

CREATE TRIGGER trg_persona_images_link_update
AFTER UPDATE OF persona_id, source_image_id, is_deleted ON persona_source_image_mappings
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0)
  OR (NEW.is_deleted = 0 AND (OLD.persona_id IS NOT NEW.persona_id OR OLD.source_image_id IS NOT NEW.source_image_id))
BEGIN
  DELETE FROM persona_images
   WHERE OLD.is_deleted = 0 AND persona_id = OLD.persona_id
     AND image_rowid IN (SELECT rowid FROM source_images WHERE id = OLD.source_image_id);
  INSERT INTO persona_images (persona_id, image_rowid)
  SELECT NEW.persona_id, si.rowid FROM source_images si
   WHERE NEW.is_deleted = 0 AND si.id = NEW.source_image_id
     AND NOT EXISTS (SELECT 1 FROM persona_images p WHERE p.persona_id = NEW.persona_id AND p.image_rowid = si.rowid);
END;

CREATE TRIGGER trg_persona_mappings_tags_delete AFTER DELETE ON persona_source_image_mappings
WHEN OLD.is_deleted = 0
BEGIN
  INSERT INTO persona_image_changes VALUES (-1, OLD.persona_id, OLD.source_image_id);
END;

CREATE TRIGGER trg_persona_mappings_tags_insert AFTER INSERT ON persona_source_image_mappings
WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO persona_image_changes VALUES (1, NEW.persona_id, NEW.source_image_id);
END;

CREATE TRIGGER trg_persona_mappings_tags_update
AFTER UPDATE OF persona_id, source_image_id, is_deleted ON persona_source_image_mappings
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0)
  OR (NEW.is_deleted = 0 AND (OLD.persona_id IS NOT NEW.persona_id OR OLD.source_image_id IS NOT NEW.source_image_id))
BEGIN
  INSERT INTO persona_image_changes SELECT -1, OLD.persona_id, OLD.source_image_id WHERE OLD.is_deleted = 0;
  INSERT INTO persona_image_changes SELECT 1, NEW.persona_id, NEW.source_image_id WHERE NEW.is_deleted = 0;
END;

CREATE TRIGGER trg_prompt_chunks_aggregate_delete BEFORE DELETE ON prompt_chunks WHEN OLD.is_deleted = 0
BEGIN
  INSERT INTO tag_index_changes
  SELECT -1, ct.tag_key, ct.tag_en, OLD.source_image_id, OLD.category, OLD.created_at, OLD.rowid
    FROM chunk_tags ct WHERE ct.chunk_id = OLD.id;
END;

CREATE TRIGGER trg_prompt_chunks_aggregate_insert AFTER INSERT ON prompt_chunks WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO tag_index_changes
  SELECT 1, ct.tag_key, ct.tag_en, NEW.source_image_id, NEW.category, NEW.created_at, NEW.rowid
    FROM chunk_tags ct WHERE ct.chunk_id = NEW.id;
END;

CREATE TRIGGER trg_prompt_chunks_aggregate_update
AFTER UPDATE OF id, source_image_id, category, created_at, is_deleted ON prompt_chunks
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0)
  OR (NEW.is_deleted = 0 AND (OLD.id IS NOT NEW.id OR OLD.source_image_id IS NOT NEW.source_image_id
      OR OLD.category IS NOT NEW.category OR OLD.created_at IS NOT NEW.created_at))
BEGIN
  INSERT INTO tag_index_changes
  SELECT -1, ct.tag_key, ct.tag_en, OLD.source_image_id, OLD.category, OLD.created_at, OLD.rowid
    FROM chunk_tags ct WHERE ct.chunk_id = OLD.id AND OLD.is_deleted = 0;
  INSERT INTO tag_index_changes
  SELECT 1, ct.tag_key, ct.tag_en, NEW.source_image_id, NEW.category, NEW.created_at, NEW.rowid
    FROM chunk_tags ct WHERE ct.chunk_id = NEW.id AND NEW.is_deleted = 0;
END;

CREATE TRIGGER trg_prompt_chunks_fts_delete AFTER DELETE ON prompt_chunks
BEGIN
    DELETE FROM prompt_chunks_fts
     WHERE rowid = ((SELECT si.rowid FROM source_images si WHERE si.id = old.source_image_id) << 32) | old.rowid;
    DELETE FROM prompt_chunks_fts
     WHERE rowid = (SELECT fts_rowid FROM text_index_pending WHERE chunk_rowid = old.rowid);
    DELETE FROM text_index_pending WHERE chunk_rowid = old.rowid;
END;

CREATE TRIGGER trg_prompt_chunks_fts_insert AFTER INSERT ON prompt_chunks
WHEN new.is_deleted IS 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en)
    SELECT (si.rowid << 32) | new.rowid, new.id, new.text_en FROM source_images si WHERE si.id = new.source_image_id;
END;

CREATE TRIGGER trg_prompt_chunks_fts_insert_deferred AFTER INSERT ON prompt_chunks
WHEN new.is_deleted IS 0 AND EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    INSERT INTO text_index_pending (chunk_rowid, fts_rowid) SELECT new.rowid, NULL
     WHERE NOT EXISTS (SELECT 1 FROM text_index_pending WHERE chunk_rowid = new.rowid);
END;

CREATE TRIGGER trg_prompt_chunks_fts_update AFTER UPDATE OF text_en, is_deleted, source_image_id ON prompt_chunks
WHEN (old.text_en IS NOT new.text_en OR (old.is_deleted IS 0) <> (new.is_deleted IS 0)
      OR old.source_image_id IS NOT new.source_image_id)
 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    DELETE FROM prompt_chunks_fts
     WHERE rowid = ((SELECT si.rowid FROM source_images si WHERE si.id = old.source_image_id) << 32) | old.rowid;
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en)
    SELECT (si.rowid << 32) | new.rowid, new.id, new.text_en FROM source_images si
     WHERE si.id = new.source_image_id AND new.is_deleted IS 0;
END;

CREATE TRIGGER trg_prompt_chunks_fts_update_deferred AFTER UPDATE OF text_en, is_deleted, source_image_id ON prompt_chunks
WHEN (old.text_en IS NOT new.text_en OR (old.is_deleted IS 0) <> (new.is_deleted IS 0)
      OR old.source_image_id IS NOT new.source_image_id)
 AND EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    INSERT INTO text_index_pending (chunk_rowid, fts_rowid)
    SELECT old.rowid,
           CASE WHEN old.is_deleted IS 0 THEN
               ((SELECT si.rowid FROM source_images si WHERE si.id = old.source_image_id) << 32) | old.rowid
           END
     WHERE NOT EXISTS (SELECT 1 FROM text_index_pending WHERE chunk_rowid = old.rowid);
    INSERT INTO text_index_pending (chunk_rowid, fts_rowid) SELECT new.rowid, NULL
     WHERE NOT EXISTS (SELECT 1 FROM text_index_pending WHERE chunk_rowid = new.rowid);
END;

CREATE TRIGGER trg_source_images_chunks_first BEFORE DELETE ON source_images
WHEN (SELECT foreign_keys FROM pragma_foreign_keys)
BEGIN
  DELETE FROM prompt_chunks WHERE source_image_id = OLD.id;
END;

CREATE TRIGGER trg_source_images_fts_delete AFTER DELETE ON source_images
BEGIN
    DELETE FROM prompt_chunks_fts WHERE rowid BETWEEN old.rowid << 32 AND (old.rowid << 32) | 4294967295;
END;

CREATE TRIGGER trg_source_images_fts_insert AFTER INSERT ON source_images
BEGIN
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en)
    SELECT (new.rowid << 32) | pc.rowid, pc.id, pc.text_en FROM prompt_chunks pc
     WHERE pc.source_image_id = new.id AND pc.is_deleted IS 0
       AND NOT EXISTS (SELECT 1 FROM text_index_pending p WHERE p.chunk_rowid = pc.rowid)
     ORDER BY pc.rowid;
END;

CREATE TRIGGER trg_subject_type_image_words_delete AFTER DELETE ON source_images
WHEN OLD.is_deleted = 0
BEGIN
  UPDATE subject_type_image_words SET bits = bits & ~(1 << (OLD.rowid & 63))
   WHERE subject_type = COALESCE(OLD.subject_type, x'') AND word = OLD.rowid >> 6;
  DELETE FROM subject_type_image_words
   WHERE subject_type = COALESCE(OLD.subject_type, x'') AND word = OLD.rowid >> 6 AND bits = 0;
END;

CREATE TRIGGER trg_subject_type_image_words_insert AFTER INSERT ON source_images
WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO subject_type_image_words (subject_type, word, bits)
  VALUES (COALESCE(NEW.subject_type, x''), NEW.rowid >> 6, 1 << (NEW.rowid & 63))
  ON CONFLICT (subject_type, word) DO UPDATE SET bits = bits | excluded.bits;
END;

CREATE TRIGGER trg_subject_type_image_words_update AFTER UPDATE OF subject_type, is_deleted ON source_images
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0)
  OR (NEW.is_deleted = 0 AND OLD.subject_type IS NOT NEW.subject_type)
BEGIN
  UPDATE subject_type_image_words SET bits = bits & ~(1 << (OLD.rowid & 63))
   WHERE OLD.is_deleted = 0 AND subject_type = COALESCE(OLD.subject_type, x'') AND word = OLD.rowid >> 6;
  DELETE FROM subject_type_image_words
   WHERE subject_type = COALESCE(OLD.subject_type, x'') AND word = OLD.rowid >> 6 AND bits = 0;
  INSERT INTO subject_type_image_words (subject_type, word, bits)
  SELECT COALESCE(NEW.subject_type, x''), NEW.rowid >> 6, 1 << (NEW.rowid & 63) WHERE NEW.is_deleted = 0
  ON CONFLICT (subject_type, word) DO UPDATE SET bits = bits | excluded.bits;
END;

CREATE TRIGGER trg_tag_image_words_delete AFTER DELETE ON image_tags
BEGIN
  UPDATE tag_image_words SET bits = bits & ~(1 << (OLD.image_rowid & 63))
   WHERE tag_id = OLD.tag_id AND word = OLD.image_rowid >> 6;
  DELETE FROM tag_image_words WHERE tag_id = OLD.tag_id AND word = OLD.image_rowid >> 6 AND bits = 0;
END;

CREATE TRIGGER trg_tag_image_words_insert AFTER INSERT ON image_tags
BEGIN
  INSERT INTO tag_image_words (tag_id, word, bits) VALUES (NEW.tag_id, NEW.image_rowid >> 6, 1 << (NEW.image_rowid & 63))
  ON CONFLICT (tag_id, word) DO UPDATE SET bits = bits | excluded.bits;
END;

CREATE TRIGGER trg_tag_image_words_update AFTER UPDATE OF image_rowid, tag_id ON image_tags
WHEN OLD.image_rowid IS NOT NEW.image_rowid OR OLD.tag_id IS NOT NEW.tag_id
BEGIN
  UPDATE tag_image_words SET bits = bits & ~(1 << (OLD.image_rowid & 63))
   WHERE tag_id = OLD.tag_id AND word = OLD.image_rowid >> 6;
  DELETE FROM tag_image_words WHERE tag_id = OLD.tag_id AND word = OLD.image_rowid >> 6 AND bits = 0;
  INSERT INTO tag_image_words (tag_id, word, bits) VALUES (NEW.tag_id, NEW.image_rowid >> 6, 1 << (NEW.image_rowid & 63))
  ON CONFLICT (tag_id, word) DO UPDATE SET bits = bits | excluded.bits;
END;

CREATE TRIGGER trg_tag_index_add INSTEAD OF INSERT ON tag_index_changes WHEN NEW.delta > 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_ids (tag_key) VALUES (NEW.tag_key) ON CONFLICT (tag_key) DO NOTHING;
  INSERT INTO tag_stats (tag_key, chunks, images, first_at, first_rowid, first_tag_en, first_category,
                         last_at, last_at_rows, last_rowid, min_tag_en, min_tag_en_rows)
  VALUES (NEW.tag_key, 1, 1, NEW.created_at, NEW.chunk_rowid, NEW.tag_en, NEW.category,
          NEW.created_at, 1, NEW.chunk_rowid, NEW.tag_en, 1)
  ON CONFLICT (tag_key) DO UPDATE SET
    chunks = chunks + 1,
    images = images + (NOT EXISTS (SELECT 1 FROM image_tags it WHERE it.image_rowid = (SELECT rowid FROM source_images WHERE id = NEW.source_image_id)
                                     AND it.tag_id = (SELECT id FROM tag_ids WHERE tag_key = NEW.tag_key))),
    first_at = CASE WHEN (CASE WHEN excluded.first_at IS first_at THEN excluded.first_rowid < first_rowid
                               WHEN excluded.first_at IS NULL THEN 1 WHEN first_at IS NULL THEN 0
                               ELSE excluded.first_at < first_at END)
                    THEN excluded.first_at ELSE first_at END,
    first_rowid = CASE WHEN (CASE WHEN excluded.first_at IS first_at THEN excluded.first_rowid < first_rowid
                                  WHEN excluded.first_at IS NULL THEN 1 WHEN first_at IS NULL THEN 0
                                  ELSE excluded.first_at < first_at END)
                       THEN excluded.first_rowid ELSE first_rowid END,
    first_tag_en = CASE WHEN (CASE WHEN excluded.first_at IS first_at THEN excluded.first_rowid < first_rowid
                                   WHEN excluded.first_at IS NULL THEN 1 WHEN first_at IS NULL THEN 0
                                   ELSE excluded.first_at < first_at END)
                        THEN excluded.first_tag_en ELSE first_tag_en END,
    first_category = CASE WHEN (CASE WHEN excluded.first_at IS first_at THEN excluded.first_rowid < first_rowid
                                     WHEN excluded.first_at IS NULL THEN 1 WHEN first_at IS NULL THEN 0
                                     ELSE excluded.first_at < first_at END)
                          THEN excluded.first_category ELSE first_category END,
    last_at_rows = CASE WHEN excluded.last_at IS NOT NULL AND (last_at IS NULL OR excluded.last_at > last_at) THEN 1
                        WHEN excluded.last_at IS last_at THEN last_at_rows + 1
                        ELSE last_at_rows END,
    last_at = CASE WHEN excluded.last_at IS NOT NULL AND (last_at IS NULL OR excluded.last_at > last_at)
                   THEN excluded.last_at ELSE last_at END,
    last_rowid = MAX(last_rowid, excluded.last_rowid),
    min_tag_en_rows = CASE WHEN excluded.min_tag_en < min_tag_en THEN 1
                           WHEN excluded.min_tag_en = min_tag_en THEN min_tag_en_rows + 1
                           ELSE min_tag_en_rows END,
    min_tag_en = MIN(min_tag_en, excluded.min_tag_en);
  INSERT INTO image_tags (image_rowid, tag_id, chunks)
  SELECT si.rowid, t.id, 1 FROM source_images si CROSS JOIN tag_ids t
   WHERE si.id = NEW.source_image_id AND t.tag_key = NEW.tag_key
  ON CONFLICT (image_rowid, tag_id) DO UPDATE SET chunks = chunks + 1;
  INSERT INTO category_tag_counts (category, tag_key, chunks) VALUES (NEW.category, NEW.tag_key, 1)
  ON CONFLICT (category, tag_key) DO UPDATE SET chunks = chunks + 1;
END;

CREATE TRIGGER trg_tag_index_defer INSTEAD OF INSERT ON tag_index_changes
WHEN EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_index_pending (delta, tag_key, tag_en, source_image_id, category, created_at, chunk_rowid,
                                 image_rowid)
  VALUES (NEW.delta, NEW.tag_key, NEW.tag_en, NEW.source_image_id, NEW.category, NEW.created_at, NEW.chunk_rowid,
          (SELECT rowid FROM source_images WHERE id = NEW.source_image_id));
END;

CREATE TRIGGER trg_tag_index_persona INSTEAD OF INSERT ON tag_index_changes
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO persona_tag_counts (persona_id, tag_key, category, chunks)
  SELECT m.persona_id, NEW.tag_key, NEW.category, NEW.delta
    FROM persona_source_image_mappings m
   WHERE m.source_image_id = NEW.source_image_id AND m.is_deleted = 0
  ON CONFLICT (persona_id, tag_key, category) DO UPDATE SET chunks = chunks + excluded.chunks;
  DELETE FROM persona_tag_counts
   WHERE NEW.delta < 0 AND tag_key = NEW.tag_key AND category = NEW.category AND chunks <= 0
     AND persona_id IN (SELECT m.persona_id FROM persona_source_image_mappings m
                         WHERE m.source_image_id = NEW.source_image_id AND m.is_deleted = 0);
END;

CREATE TRIGGER trg_tag_index_remove INSTEAD OF INSERT ON tag_index_changes WHEN NEW.delta < 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  UPDATE image_tags SET chunks = chunks - 1
   WHERE image_rowid = (SELECT rowid FROM source_images WHERE id = NEW.source_image_id) AND tag_id = (SELECT id FROM tag_ids WHERE tag_key = NEW.tag_key);
  DELETE FROM image_tags WHERE image_rowid = (SELECT rowid FROM source_images WHERE id = NEW.source_image_id) AND tag_id = (SELECT id FROM tag_ids WHERE tag_key = NEW.tag_key) AND chunks <= 0;
  UPDATE category_tag_counts SET chunks = chunks - 1 WHERE category = NEW.category AND tag_key = NEW.tag_key;
  DELETE FROM category_tag_counts WHERE category = NEW.category AND tag_key = NEW.tag_key AND chunks <= 0;
  UPDATE tag_stats SET
    chunks = chunks - 1,
    images = images - (NOT EXISTS (SELECT 1 FROM image_tags it WHERE it.image_rowid = (SELECT rowid FROM source_images WHERE id = NEW.source_image_id)
                                     AND it.tag_id = (SELECT id FROM tag_ids WHERE tag_key = NEW.tag_key))),
    last_at_rows = last_at_rows - (NEW.created_at IS last_at),
    min_tag_en_rows = min_tag_en_rows - (NEW.tag_en = min_tag_en)
   WHERE tag_key = NEW.tag_key;
  DELETE FROM tag_stats WHERE tag_key = NEW.tag_key AND chunks <= 0;

  UPDATE tag_stats SET (first_at, first_rowid, first_tag_en, first_category) = (
      SELECT pc.created_at, pc.rowid, ct.tag_en, pc.category
        FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_live_created_at
        CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id AND ct.tag_key = NEW.tag_key
       WHERE pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid
       ORDER BY pc.created_at ASC, pc.rowid ASC LIMIT 1)
   WHERE tag_key = NEW.tag_key AND first_rowid = NEW.chunk_rowid AND chunks * chunks * 2 > (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);
  UPDATE tag_stats SET (first_at, first_rowid, first_tag_en, first_category) = (
      SELECT pc.created_at, pc.rowid, ct.tag_en, pc.category
        FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = ct.chunk_id
       WHERE ct.tag_key = NEW.tag_key AND pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid
       ORDER BY pc.created_at ASC, pc.rowid ASC LIMIT 1)
   WHERE tag_key = NEW.tag_key AND first_rowid = NEW.chunk_rowid AND chunks * chunks * 2 <= (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);

  UPDATE tag_stats SET last_at = (
      SELECT pc.created_at
        FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_live_created_at
        CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id AND ct.tag_key = NEW.tag_key
       WHERE pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid
       ORDER BY pc.created_at DESC LIMIT 1)
   WHERE tag_key = NEW.tag_key AND last_at_rows = 0 AND chunks * chunks * 2 > (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);
  UPDATE tag_stats SET last_at = (
      SELECT MAX(pc.created_at)
        FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = ct.chunk_id
       WHERE ct.tag_key = NEW.tag_key AND pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid)
   WHERE tag_key = NEW.tag_key AND last_at_rows = 0 AND chunks * chunks * 2 <= (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);
  UPDATE tag_stats SET last_at_rows = (
      SELECT COUNT(*)
        FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_live_created_at
        CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id AND ct.tag_key = NEW.tag_key
       WHERE pc.is_deleted = 0 AND pc.created_at IS tag_stats.last_at AND pc.rowid <> NEW.chunk_rowid)
   WHERE tag_key = NEW.tag_key AND last_at_rows = 0;

  UPDATE tag_stats SET last_rowid = (
      SELECT pc.rowid
        FROM prompt_chunks pc NOT INDEXED
        CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id AND ct.tag_key = NEW.tag_key
       WHERE pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid
       ORDER BY pc.rowid DESC LIMIT 1)
   WHERE tag_key = NEW.tag_key AND last_rowid = NEW.chunk_rowid AND chunks * chunks * 2 > (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);
  UPDATE tag_stats SET last_rowid = (
      SELECT MAX(pc.rowid)
        FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = ct.chunk_id
       WHERE ct.tag_key = NEW.tag_key AND pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid)
   WHERE tag_key = NEW.tag_key AND last_rowid = NEW.chunk_rowid AND chunks * chunks * 2 <= (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);

  UPDATE tag_stats SET min_tag_en = (
      SELECT MIN(ct.tag_en)
        FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = ct.chunk_id
       WHERE ct.tag_key = NEW.tag_key AND pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid)
   WHERE tag_key = NEW.tag_key AND min_tag_en_rows = 0;
  UPDATE tag_stats SET min_tag_en_rows = (
      SELECT COUNT(*)
        FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = ct.chunk_id
       WHERE ct.tag_key = NEW.tag_key AND ct.tag_en = tag_stats.min_tag_en AND pc.is_deleted = 0
         AND pc.rowid <> NEW.chunk_rowid)
   WHERE tag_key = NEW.tag_key AND min_tag_en_rows = 0;
END;

CREATE TRIGGER trg_text_index_changes_chunk_delete AFTER DELETE ON prompt_chunks
BEGIN
    UPDATE text_index_version SET version = random();
    INSERT INTO text_index_changes (image_rowid, version)
    SELECT CASE WHEN EXISTS (SELECT 1 FROM tag_index_deferral) THEN NULL
                ELSE coalesce((SELECT si.rowid FROM source_images si WHERE si.id = old.source_image_id), -1) END,
           version
      FROM text_index_version;
    DELETE FROM text_index_changes WHERE seq < (SELECT max(seq) FROM text_index_changes) - 1024;
END;

CREATE TRIGGER trg_text_index_changes_chunk_insert AFTER INSERT ON prompt_chunks
WHEN new.is_deleted IS 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    UPDATE text_index_version SET version = random();
    INSERT INTO text_index_changes (image_rowid, version)
    SELECT coalesce((SELECT si.rowid FROM source_images si WHERE si.id = new.source_image_id), -1), version
      FROM text_index_version;
    DELETE FROM text_index_changes WHERE seq < (SELECT max(seq) FROM text_index_changes) - 1024;
END;

CREATE TRIGGER trg_text_index_changes_chunk_update AFTER UPDATE OF text_en, is_deleted, source_image_id ON prompt_chunks
WHEN (old.text_en IS NOT new.text_en OR (old.is_deleted IS 0) <> (new.is_deleted IS 0)
      OR old.source_image_id IS NOT new.source_image_id)
 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    UPDATE text_index_version SET version = random();
    INSERT INTO text_index_changes (image_rowid, version)
    SELECT coalesce((SELECT si.rowid FROM source_images si WHERE si.id = old.source_image_id), -1), version
      FROM text_index_version;
    INSERT INTO text_index_changes (image_rowid, version)
    SELECT si.rowid, v.version FROM source_images si, text_index_version v
     WHERE si.id = new.source_image_id AND new.source_image_id IS NOT old.source_image_id;
    DELETE FROM text_index_changes WHERE seq < (SELECT max(seq) FROM text_index_changes) - 1024;
END;

CREATE TRIGGER trg_text_index_changes_image_delete AFTER DELETE ON source_images
BEGIN
    UPDATE text_index_version SET version = random();
    INSERT INTO text_index_changes (image_rowid, version) SELECT old.rowid, version FROM text_index_version;
    DELETE FROM text_index_changes WHERE seq < (SELECT max(seq) FROM text_index_changes) - 1024;
END;

CREATE TRIGGER trg_text_index_changes_image_insert AFTER INSERT ON source_images
WHEN EXISTS (SELECT 1 FROM prompt_chunks pc WHERE pc.source_image_id = new.id AND pc.is_deleted IS 0)
BEGIN
    UPDATE text_index_version SET version = random();
    INSERT INTO text_index_changes (image_rowid, version) SELECT new.rowid, version FROM text_index_version;
    DELETE FROM text_index_changes WHERE seq < (SELECT max(seq) FROM text_index_changes) - 1024;
END;

CREATE TRIGGER trg_thumbnail_check_new AFTER INSERT ON source_images
WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO thumbnail_checks (source_image_id)
  SELECT NEW.id WHERE NOT EXISTS (SELECT 1 FROM thumbnail_checks WHERE source_image_id = NEW.id);
END;

CREATE TRIGGER trg_thumbnail_check_revived AFTER UPDATE OF is_deleted ON source_images
WHEN OLD.is_deleted <> 0 AND NEW.is_deleted = 0
BEGIN
  INSERT INTO thumbnail_checks (source_image_id)
  SELECT NEW.id WHERE NOT EXISTS (SELECT 1 FROM thumbnail_checks WHERE source_image_id = NEW.id);
END;

CREATE VIEW persona_image_changes (delta, persona_id, source_image_id) AS SELECT 0, '', '' WHERE 0;

CREATE VIEW tag_index_changes (delta, tag_key, tag_en, source_image_id, category, created_at, chunk_rowid) AS
  SELECT 0, '', '', '', '', NULL, 0 WHERE 0;

CREATE VIRTUAL TABLE image_names_fts USING fts5(
    original_name,
    content = 'source_images',
    tokenize = 'trigram case_sensitive 0',
    columnsize = 0
);

CREATE VIRTUAL TABLE prompt_chunks_fts USING fts5(
    chunk_id UNINDEXED,
    text_en,
    columnsize = 0
);

