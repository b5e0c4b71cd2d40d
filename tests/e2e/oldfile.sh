# Sourced by the shell tests: old_database DBINIT SQL DB makes DB as the program's earliest
# versions left it: the five tables of then (the blacklist without its later columns) in a
# SQLCipher 3 file (Debian's SQLCipher 3 shell), with one holder, one read, one blacklist entry
# and the settings row.
old_database() {
  local dbinit=$1 sql=$2 db=$3 key="PRAGMA key='AdosRrhsbmFk';" fresh schema
  fresh=$(mktemp -d)
  "$dbinit" "$fresh" >/dev/null
  schema=$("$sql" "$fresh/database/AdosRrhsbmFk.db" "select sql || ';' from sqlite_master
    where sql is not null and name not like 'sqlite_%' and type in ('table','index')
    and tbl_name in ('idcardinfo','idcardwater','nation_mes','blackIdcardInfo','syspara');")
  rm -rf "$fresh"
  schema=${schema//, reason VARCHAR(100), endDate VARCHAR(10)/}
  [[ $schema != *"reason VARCHAR"* ]] || { echo "FAIL: the blacklist's later columns are still in the old schema"; return 1; }
  mkdir -p "$(dirname "$db")"
  rm -f "$db"
  sqlcipher "$db" "$key $schema
    insert into idcardinfo(idcardno,name,blackflag) values('110101198503120017','张伟','否');
    insert into idcardwater(idcardno,readtime) values('110101198503120017','2023-11-02 08:15:00');
    insert into blackIdcardInfo(IdCardNo,Name) values('41010219700101003X','王建国');
    insert into syspara(is_autoInput,is_PhotoSave,is_Bmp,photoSavepath,savedays) values(1,0,1,'',400);
    PRAGMA journal_mode=WAL;" >/dev/null
}
