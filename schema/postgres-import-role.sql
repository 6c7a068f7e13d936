-- The import's login role on a server database: it may read the master data
-- and add bookings, nothing else. Run once, after "brindlecot-admin create-db
-- --server", as a user that may create roles, with the schema vqsystem on the
-- search path:
--   PGOPTIONS='-c search_path=vqsystem' psql -h dbhost -U vqadmin -d zeit \
--       -1 -v ON_ERROR_STOP=1 -f /usr/share/brindlecot/postgres-import-role.sql
-- then give the role its password in psql with "\password vqimport", and
-- write the same name and password with "brindlecot-admin set-config"
-- (LOGIN, PASS). Another name: replace vqimport throughout.
CREATE ROLE vqimport LOGIN;
GRANT USAGE ON SCHEMA vqsystem TO vqimport;
GRANT SELECT ON vqsystem.vqs1140trm, vqsystem.vqs112tta, vqsystem.vqs120kid, vqsystem.vqs401zls TO vqimport;
GRANT INSERT ON vqsystem.vqs321bew TO vqimport;
-- A batch the server refuses in part goes again through a temporary table,
-- which every role may create unless the site has taken that from PUBLIC.
DO $$ BEGIN EXECUTE format('GRANT TEMPORARY ON DATABASE %I TO vqimport', current_database()); END $$;
